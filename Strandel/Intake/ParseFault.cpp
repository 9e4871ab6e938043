#include "Strandel/ParseFault.h"

#include <exception>
#include <string>

namespace {

// The parser's words for a read past the end of the bytes.
constexpr char kPastTheEnd[] = "beyond end of buffer";

constexpr uint64_t kPreambleSize = 128;
constexpr char kMagic[] = "DICM";
constexpr uint64_t kMagicSize = sizeof kMagic - 1;

bool HasDicomPreamble(LMemoryStream& stream) {
  char magic[kMagicSize] = {};
  if (stream.GetSize() < kPreambleSize + kMagicSize) return false;
  stream.SetPosition(kPreambleSize);
  return stream.Read(magic, kMagicSize) == kMagicSize && std::string(magic, kMagicSize) == kMagic;
}

// A file whose bytes end before the preamble and its magic do (none at all included) may be the
// start of any DICOM file, as a device's first write of one on a full disk is.
bool EndsWithinItsPreamble(LMemoryStream& stream) {
  const uint64_t size = stream.GetSize();
  if (size >= kPreambleSize + kMagicSize) return false;
  if (size <= kPreambleSize) return true;
  char magic[kMagicSize] = {};
  const uint32_t part = static_cast<uint32_t>(size - kPreambleSize);
  stream.SetPosition(kPreambleSize);
  return stream.Read(magic, part) == part && std::string(magic, part) == std::string(kMagic, part);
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
  return EndsWithinItsPreamble(stream) ||
         (HasDicomPreamble(stream) && FindParseFault(stream) == ParseFault::kEndsBeforeItsDataSet);
}
