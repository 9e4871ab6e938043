#include "Strandel/ParseFault.h"

#include <exception>
#include <string>

namespace {

// The parser's words for a read past the end of the bytes.
constexpr char kPastTheEnd[] = "beyond end of buffer";

bool HasDicomPreamble(LMemoryStream& stream) {
  constexpr uint64_t kPreambleSize = 128;
  char magic[4] = {};
  if (stream.GetSize() < kPreambleSize + sizeof magic) return false;
  stream.SetPosition(kPreambleSize);
  return stream.Read(magic, sizeof magic) == sizeof magic && std::string(magic, sizeof magic) == "DICM";
}

}  // namespace

ParseFault FindParseFault(LMemoryStream& stream, std::unique_ptr<dicom::DataSetHandle>* set) {
  std::string fault;
  stream.SetPosition(0);
  try {
    auto parsed = std::make_unique<dicom::DataSetHandle>(&stream);
    fault = parsed->GetErrorText().ToUtf8();
    if (set) *set = std::move(parsed);
  } catch (const std::exception& e) {
    fault = e.what();
    if (fault.empty()) fault = "unknown";
  } catch (...) {
    fault = "unknown";
  }
  if (fault.empty()) return ParseFault::kNone;
  const bool pastTheEnd = fault.find(kPastTheEnd) != std::string::npos;
  return pastTheEnd && HasDicomPreamble(stream) ? ParseFault::kEndsBeforeItsDataSet : ParseFault::kUnreadable;
}

bool EndsBeforeItsDataSet(LMemoryStream& stream) {
  return HasDicomPreamble(stream) && FindParseFault(stream) == ParseFault::kEndsBeforeItsDataSet;
}
