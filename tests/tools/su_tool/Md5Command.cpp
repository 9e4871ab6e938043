// su_tool md5 hex|b64: the MD5 text of standard input, 32 upper-case hexadecimal digits or 24
// Base64 characters. Exit code 1 when the digest fails.
#include "SysUtils/GenerateHash.h"
#include "ToolCommand.h"

static tool::ToolCommand md5("md5", "hex|b64", "The MD5 of standard input as 32 hexadecimal digits or 24 Base64 characters.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 1, 1);
  tool::RequireChoice(args[0], {"hex", "b64"});
  const std::string data = tool::ReadAllStdin();
  AnsiString text;
  if (!GenerateHash(data.data(), data.size(), text, args[0] == "b64" ? kHashBase64 : 0)) return 1;
  tool::WriteStdout(text);
  return 0;
});
