// su_tool conv FROM TO: converts standard input between Windows code pages (54936, 936, 65001,
// 1200 for UTF-16LE, ...) through the system's own codecs.
#include <cstdlib>
#include <cstdint>
#include <stdexcept>

#include "SysUtils/CodePage.h"
#include "ToolCommand.h"

namespace {

uint32_t CodePage(const std::string& text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // strtoul stops at the first character that is not part of the number, so "936x" leaves end on
  // the x and is refused. Empty text needs its own test, since end then already stands on the
  // terminator.
  if (text.empty() || *end != '\0' || value > UINT32_MAX)
    throw tool::UsageError("a code page is a number (54936, 936, 65001, 1200, ...); got '" + text + "'");
  return static_cast<uint32_t>(value);
}

}  // namespace

static tool::ToolCommand conv("conv", "FROM TO", "Converts standard input between code pages (54936 GB18030, 936, 65001 UTF-8, 1200 UTF-16LE, ...).", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 2, 2);
  const uint32_t from = CodePage(args[0]);
  const uint32_t to = CodePage(args[1]);
  std::u16string text;
  std::string out;
  // UTF-16 is the middle form between the two code pages. Output is written only after both steps
  // succeed, so a failure in either leaves standard output empty.
  if (!codepage::Decode(from, tool::ReadAllStdin(), text)) throw std::runtime_error("unsupported code page " + args[0]);
  if (!codepage::Encode(to, text, out)) throw std::runtime_error("unsupported code page " + args[1]);
  tool::WriteStdout(out);
  return 0;
});
