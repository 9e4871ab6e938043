// su_tool b64 enc|dec: Base64 of standard input.
#include "SysUtils/Strings.h"
#include "ToolCommand.h"

static tool::ToolCommand b64("b64", "enc|dec", [](const std::vector<std::string>& args) {
  if (args.size() != 1 || (args[0] != "enc" && args[0] != "dec")) return 2;
  AnsiString input;
  input.std::string::operator=(tool::ReadAllStdin());
  tool::WriteStdout(args[0] == "enc" ? input.Base64Encode() : input.Base64Decode());
  return 0;
});
