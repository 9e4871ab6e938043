// su_tool payload enc|dec: the request payload cipher over standard input, with the built-in key
// table and index alphabet. Exit code 1 when a payload gives an empty result.
#include "SysUtils/PayloadCipher.h"
#include "ToolCommand.h"

static tool::ToolCommand payload("payload", "enc|dec", "Enciphers or deciphers standard input with the request payload cipher.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 1, 1);
  tool::RequireChoice(args[0], {"enc", "dec"});
  const std::string in = tool::ReadAllStdin();
  const AnsiString input(in.data(), in.size());
  const AnsiString out = args[0] == "enc" ? EncryptPayload(input) : DecryptPayload(input);
  tool::WriteStdout(out);
  return out.empty() && !input.empty() ? 1 : 0;
});
