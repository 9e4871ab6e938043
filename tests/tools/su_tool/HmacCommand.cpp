// su_tool hmac HEXKEY: the 20 raw bytes of HMAC-SHA1 over standard input with the key given in
// hexadecimal (so binary keys pass on the command line).
#include "SysUtils/HmacSha1.h"
#include "ToolCommand.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

static tool::ToolCommand hmac("hmac", "HEXKEY", "The 20 raw bytes of HMAC-SHA1 over standard input, the key given in hexadecimal.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 1, 1);
  if (args[0].size() % 2 != 0) throw tool::UsageError("the key needs an even number of hexadecimal digits");
  std::string key;
  for (size_t i = 0; i < args[0].size(); i += 2) {
    const int hi = HexValue(args[0][i]), lo = HexValue(args[0][i + 1]);
    if (hi < 0 || lo < 0) throw tool::UsageError("the key is not hexadecimal: '" + args[0] + "'");
    key.push_back(static_cast<char>(hi * 16 + lo));
  }
  const std::string data = tool::ReadAllStdin();
  tool::WriteStdout(HmacSha1(AnsiString(key.data(), key.size()), AnsiString(data.data(), data.size())));
  return 0;
});
