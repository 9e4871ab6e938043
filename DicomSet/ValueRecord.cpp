#include "DicomSet/ValueRecord.h"

namespace dicom {
namespace {

std::unique_ptr<LMemoryStream> CopyStream(const std::unique_ptr<LMemoryStream>& source) {
  if (!source) return nullptr;
  auto copy = std::make_unique<LMemoryStream>(source->Delta());
  const uint64_t size = source->GetSize();
  copy->SetSize(size);
  if (size) stream_util::WriteAll(*copy, source->Memory(), size);
  copy->SetPosition(source->GetPosition());
  return copy;
}

}  // namespace

ValueRecord::ValueRecord(const ValueRecord& other)
    : tag(other.tag),
      vr(other.vr),
      encodedOffset(other.encodedOffset),
      length(other.length),
      sourceOffset(other.sourceOffset),
      byteOrder(other.byteOrder),
      children(other.children),
      values(other.values),
      held(other.held),
      encodedStream(CopyStream(other.encodedStream)),
      borrowedStream(other.borrowedStream) {}

ValueRecord& ValueRecord::operator=(const ValueRecord& other) {
  if (this != &other) {
    ValueRecord copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void ValueRecord::Clear() {
  encodedOffset = 0;
  length = 0;
  sourceOffset = 0;
  encodedStream.reset();
  borrowedStream = nullptr;
  held = 0;
  byteOrder = kLittleEndian;
  children.clear();
  values.clear();
}

}  // namespace dicom
