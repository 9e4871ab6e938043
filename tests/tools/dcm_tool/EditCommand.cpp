// dcm_tool edit IN OUT [OPERATION]...: opens IN through a data-set handle, runs the operations in
// order, and saves the set as OUT. Operations:
//   get GGGG,EEEE          prints "GGGG,EEEE<TAB>values" (UTF-8, values joined by backslashes)
//   set GGGG,EEEE TEXT     gives the element (added when absent) the UTF-8 text as its value
//   compress QUALITY J2K   compresses the pixel data (J2K 1: JPEG 2000, 0: JPEG)
// OUT is handed to the handle as narrow (GB18030) text, the form the system's callers use, so a
// Chinese file name crosses that conversion. Exit code 1 when IN cannot be read whole, an
// operation fails or the file cannot be written; 2 for a malformed command line.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "DataSetInput.h"

namespace {

// "GGGG,EEEE" as a tag.
std::optional<uint32_t> ParseTag(const std::string& text) {
  if (text.size() != 9 || text[4] != ',') return std::nullopt;
  uint16_t parts[2] = {};
  for (int i = 0; i < 2; ++i) {
    const char* first = text.data() + 5 * i;
    const auto [end, error] = std::from_chars(first, first + 4, parts[i], 16);
    if (error != std::errc() || end != first + 4) return std::nullopt;
  }
  return static_cast<uint32_t>(parts[0]) << 16 | parts[1];
}

std::string TextValues(LDicomElement* e) {
  std::string out;
  const int32_t count = e->GetValueCount();
  e->First();
  for (int32_t i = 0; i < count; ++i, e->Next()) {
    if (i) out += '\\';
    out += e->GetValue().ToWideString().ToUtf8();
  }
  return out;
}

// Runs the operation at args[i]; returns the index of the next one.
size_t Run(dicom::DataSetHandle& set, const std::vector<std::string>& args, size_t i) {
  const std::string& op = args[i];
  const size_t operands = op == "get" ? 1 : op == "set" || op == "compress" ? 2 : 0;
  if (operands == 0) throw tool::UsageError("unknown operation '" + op + "'");
  if (i + operands >= args.size()) throw tool::UsageError(op + " needs " + std::to_string(operands) + " operand(s)");
  if (op == "compress") {
    const int quality = std::atoi(args[i + 1].c_str());
    if (quality < 0 || quality > 255) throw tool::UsageError("quality is 0..255; got '" + args[i + 1] + "'");
    if (!set.Compress(static_cast<uint8_t>(quality), args[i + 2] == "1" ? 1 : 0))
      throw std::runtime_error("the pixel data could not be compressed");
    return i + 3;
  }
  const std::optional<uint32_t> tag = ParseTag(args[i + 1]);
  if (!tag) throw tool::UsageError("a tag is written GGGG,EEEE in hexadecimal; got '" + args[i + 1] + "'");
  if (op == "get") {
    tool::WriteStdout(args[i + 1] + "\t" + TextValues(set.FindElement(*tag)) + "\n");
    return i + 2;
  }
  WideString text;
  text.AssignUtf8(args[i + 2].data(), static_cast<int32_t>(args[i + 2].size()));
  set.GetElement(*tag)->SetValue(LVariant(text));
  return i + 3;
}

}  // namespace

static tool::ToolCommand edit("edit", "IN OUT [get TAG | set TAG TEXT | compress QUALITY J2K]...",
                              "Opens a DICOM file, prints or sets elements or compresses the pixel data in order, and saves it.",
                              [](const std::vector<std::string>& args) {
                                tool::RequireArgCount(args, 2, SIZE_MAX);
                                const auto set = tool::OpenDataSet(args[0]);
                                for (size_t i = 2; i < args.size();) i = Run(*set, args, i);
                                set->SaveToFile(AnsiString(tool::Utf8Path(args[1])));
                                return 0;
                              });
