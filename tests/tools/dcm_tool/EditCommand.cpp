// dcm_tool edit IN OUT [OPERATION]...: opens IN through a data-set handle, runs the operations in
// order, and saves the set as OUT. Operations:
//   get GGGG,EEEE          prints "GGGG,EEEE<TAB>values" (UTF-8, values joined by backslashes)
//   set GGGG,EEEE TEXT     gives the element (added when absent) the UTF-8 text as its value
//   compress QUALITY J2K   compresses the pixel data (J2K 1: JPEG 2000, 0: JPEG)
// OUT is handed to the handle as narrow (GB18030) text, the form the system's callers use, so a
// Chinese file name crosses that conversion. Exit code 1 when IN cannot be read whole, an
// operation fails or the file cannot be written; 2 for a malformed command line.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "DicomSet/DataSetHandle.h"
#include "ToolCommand.h"
#include "ToolPaths.h"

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

std::string Values(LDicomElement* e) {
  std::string out;
  const int32_t count = e->GetValueCount();
  e->First();
  for (int32_t i = 0; i < count; ++i, e->Next()) {
    if (i) out += '\\';
    out += e->GetValue().ToWideString().ToUtf8();
  }
  return out;
}

struct Usage : std::exception {};

// Runs the operation at args[i]; returns the index of the next one.
size_t Run(dicom::DataSetHandle& set, const std::vector<std::string>& args, size_t i) {
  const std::string& op = args[i];
  const size_t operands = op == "get" ? 1 : op == "set" || op == "compress" ? 2 : 0;
  if (operands == 0 || i + operands >= args.size()) throw Usage();
  if (op == "compress") {
    const int quality = std::atoi(args[i + 1].c_str());
    if (quality < 0 || quality > 255) throw Usage();
    if (!set.Compress(static_cast<uint8_t>(quality), args[i + 2] == "1" ? 1 : 0))
      throw std::runtime_error("the pixel data could not be compressed");
    return i + 3;
  }
  const std::optional<uint32_t> tag = ParseTag(args[i + 1]);
  if (!tag) throw Usage();
  if (op == "get") {
    tool::WriteStdout(args[i + 1] + "\t" + Values(set.FindElement(*tag)) + "\n");
    return i + 2;
  }
  WideString text;
  text.AssignUtf8(args[i + 2].data(), static_cast<int32_t>(args[i + 2].size()));
  set.GetElement(*tag)->SetValue(LVariant(text));
  return i + 3;
}

}  // namespace

static tool::ToolCommand edit("edit", "IN OUT [get TAG | set TAG TEXT | compress QUALITY J2K]...",
                              [](const std::vector<std::string>& args) {
                                if (args.size() < 2) return 2;
                                try {
                                  dicom::DataSetHandle set(tool::Utf8Path(args[0]));
                                  if (!set.GetErrorText().IsEmpty())
                                    throw std::runtime_error(set.GetErrorText().ToUtf8());
                                  for (size_t i = 2; i < args.size();) i = Run(set, args, i);
                                  set.SaveToFile(AnsiString(tool::Utf8Path(args[1])));
                                  return 0;
                                } catch (const Usage&) {
                                  std::fprintf(stderr, "edit: malformed operation\n");
                                  return 2;
                                } catch (const std::exception& e) {
                                  std::fprintf(stderr, "%s\n", e.what());
                                  return 1;
                                }
                              });
