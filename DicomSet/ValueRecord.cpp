/*
 * Keeps records sorted by tag, with duplicates allowed, and gives each record deep-copy semantics.
 * The less common parts, children, values and streams, sit in a separate RecordExtra that is
 * allocated on first need. A record owns its encoded stream and copies it, but only points to its
 * borrowed stream, which copies of the record share.
 */
#include "DicomSet/ValueRecord.h"

#include <algorithm>

namespace dicom {
namespace {

std::unique_ptr<LMemoryStream> CopyStream(const LMemoryStream* source) {
  if (!source) return nullptr;
  auto* from = const_cast<LMemoryStream*>(source);
  auto copy = std::make_unique<LMemoryStream>(from->Delta());
  const uint64_t size = from->GetSize();
  copy->SetSize(size);
  if (size) stream_util::WriteAll(*copy, from->Memory(), size);
  // Set last, because writing the bytes has moved the position of the copy.
  copy->SetPosition(from->GetPosition());
  return copy;
}

bool TagLess(uint32_t tag, const ValueRecord& record) { return tag < record.tag; }
bool RecordLess(const ValueRecord& record, uint32_t tag) { return record.tag < tag; }

}  // namespace

// Among records with the same tag this finds the first.
RecordMap::iterator RecordMap::find(uint32_t tag) {
  auto it = std::lower_bound(records_.begin(), records_.end(), tag, RecordLess);
  return it != records_.end() && it->tag == tag ? it : records_.end();
}

size_t RecordMap::count(uint32_t tag) const {
  const auto first = std::lower_bound(records_.begin(), records_.end(), tag, RecordLess);
  const auto last = std::upper_bound(first, records_.end(), tag, TagLess);
  return static_cast<size_t>(last - first);
}

// Records that arrive in tag order are simply appended. Otherwise upper_bound places the new one
// behind its equals: a 3 added to 1, 3, 3, 5 lands just before the 5. Iterators obtained earlier
// must not be used afterwards.
RecordMap::iterator RecordMap::emplace(uint32_t tag, ValueRecord&& record) {
  record.tag = tag;
  if (records_.empty() || records_.back().tag <= tag) {
    records_.push_back(std::move(record));
    return records_.end() - 1;
  }
  const auto at = std::upper_bound(records_.begin(), records_.end(), tag, TagLess);
  return records_.insert(at, std::move(record));
}

ValueRecord::ValueRecord(const ValueRecord& other)
    : tag(other.tag),
      vr(other.vr),
      byteOrder(other.byteOrder),
      encodedOffset(other.encodedOffset),
      length(other.length),
      sourceOffset(other.sourceOffset),
      held(other.held) {
  if (other.extra_) {
    extra_ = std::make_unique<RecordExtra>();
    extra_->children = other.extra_->children;
    extra_->values = other.extra_->values;
    extra_->encodedStream = CopyStream(other.extra_->encodedStream.get());
    extra_->borrowedStream = other.extra_->borrowedStream;
  }
}

ValueRecord& ValueRecord::operator=(const ValueRecord& other) {
  if (this != &other) {
    // The copy is completed before anything is replaced, so if it throws, this record is
    // unchanged.
    ValueRecord copy(other);
    *this = std::move(copy);
  }
  return *this;
}

RecordExtra& ValueRecord::Extra() {
  if (!extra_) extra_ = std::make_unique<RecordExtra>();
  return *extra_;
}

RecordMap& ValueRecord::EmptyChildren() {
  // Only ever read: records without children hand it out to be walked.
  static RecordMap empty;
  return empty;
}

// Takes ownership and deletes the stream held before. Null on a record without extras returns
// early, to avoid allocating one just to hold nothing.
void ValueRecord::SetEncodedStream(LMemoryStream* stream) {
  if (!stream && !extra_) return;
  Extra().encodedStream.reset(stream);
}

// Only the pointer is stored, so the stream must outlive its use through this record and its
// copies.
void ValueRecord::SetBorrowedStream(LStream* stream) {
  if (!stream && !extra_) return;
  Extra().borrowedStream = stream;
}

// The tag and VR stay, so the record keeps its place in a sorted map.
void ValueRecord::Clear() {
  encodedOffset = 0;
  length = 0;
  sourceOffset = 0;
  held = 0;
  byteOrder = kLittleEndian;
  extra_.reset();
}

}  // namespace dicom
