// su_tool conv FROM TO: converts standard input between Windows code pages (54936, 936, 65001,
// 1200 for UTF-16LE, ...) through the system's own codecs.
#include <cstdlib>
#include <cstdio>

#include "SysUtils/CodePage.h"
#include "ToolCommand.h"

static tool::ToolCommand conv("conv", "FROM TO  (code pages: 54936 936 65001 1200 ...)", [](const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  const auto from = static_cast<uint32_t>(std::strtoul(args[0].c_str(), nullptr, 10));
  const auto to = static_cast<uint32_t>(std::strtoul(args[1].c_str(), nullptr, 10));
  std::u16string text;
  std::string out;
  if (!codepage::Decode(from, tool::ReadAllStdin(), text) || !codepage::Encode(to, text, out)) {
    std::fprintf(stderr, "unsupported code page\n");
    return 1;
  }
  tool::WriteStdout(out);
  return 0;
});
