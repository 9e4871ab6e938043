// dicom::ValueRecord: the data behind one element, item or fragment. Decoding records only where
// a value lies in the source memory; proxies (dicom::Element) convert it on first access, and
// setters keep the re-encoded bytes in the record's own stream.
//
// Records are compact (32 bytes): what only some records need (children, decoded values, streams)
// lives in a block allocated when first needed, and records sit side by side in the RecordMap's
// array. A file of millions of short elements costs 32 bytes and the array's slack per element,
// beside the bytes it was read from.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "DicomSet/Buffer.h"
#include "DicomSet/VR.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Variant.h"
#include "SysUtils/Vector.h"

namespace dicom {

// Items and fragments.
inline constexpr uint32_t kItemTag = 0xFFFEE000;
inline constexpr uint32_t kItemDelimitationTag = 0xFFFEE00D;
inline constexpr uint32_t kSequenceDelimitationTag = 0xFFFEE0DD;
inline constexpr uint32_t kPixelDataTag = 0x7FE00010;
inline constexpr uint32_t kTrailingPaddingTag = 0xFFFCFFFC;
inline constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;
// The file meta group's Transfer Syntax UID, which decides how the rest is read.
inline constexpr uint32_t kTransferSyntaxTag = 0x00020010;

struct ValueRecord;

// Records by tag, ascending as unsigned 32-bit numbers; equal tags (items, fragments, repeated
// elements) keep insertion order. The records sit in one array: inserting or erasing moves the
// records after the place (pointers to them go stale; what lives in their extra blocks, children
// included, stays where it is). Appending in tag order, as decoding does, costs no move.
class RecordMap {
 public:
  using iterator = std::vector<ValueRecord>::iterator;
  using const_iterator = std::vector<ValueRecord>::const_iterator;

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  size_t size() const;
  bool empty() const;
  void clear();
  ValueRecord& operator[](size_t index);

  // The first record with the tag, or end().
  iterator find(uint32_t tag);
  size_t count(uint32_t tag) const;
  // Inserts after every record whose tag is not greater; returns the new record.
  iterator emplace(uint32_t tag, ValueRecord&& record);
  iterator erase(iterator it);
  // Gives back the array's unused room.
  void shrink_to_fit();

 private:
  std::vector<ValueRecord> records_;
};

// What only some records have.
struct RecordExtra {
  // A sequence's items, an encapsulated value's fragments (both keyed kItemTag) or an item's
  // elements.
  RecordMap children;
  // The decoded values, one per value of the value multiplicity.
  LVector<LVariant> values;
  // The encoded bytes of a held value; owned by this record alone.
  std::unique_ptr<LMemoryStream> encodedStream;
  // A stream lent by the caller (SetStream, SetFragments); never owned.
  LStream* borrowedStream = nullptr;
};

struct ValueRecord {
  uint32_t tag = 0;
  uint16_t vr = vr::OB;
  // kLittleEndian or kBigEndian: the byte order of the value's numbers.
  uint16_t byteOrder = kLittleEndian;
  // Where the element starts in the encoded output; written by the encoder's length pass.
  uint32_t encodedOffset = 0;
  // Bytes of the value; kUndefinedLength for sequences, items and encapsulated pixel data of
  // undefined length.
  uint32_t length = 0;
  // Where the value's bytes start, counted from the base of the source memory (for an item read
  // from the source: where its elements start).
  uint32_t sourceOffset = 0;
  // 0: the bytes live in the source; 1: the value was set and lives in the streams.
  uint8_t held = 0;

  ValueRecord() = default;
  ValueRecord(uint32_t tag, uint16_t vr) : tag(tag), vr(vr) {}
  // Deep copies: children, values and a private copy of the encoded stream's bytes; the borrowed
  // stream pointer is copied as it is.
  ValueRecord(const ValueRecord& other);
  ValueRecord& operator=(const ValueRecord& other);
  ValueRecord(ValueRecord&&) noexcept = default;
  ValueRecord& operator=(ValueRecord&&) noexcept = default;
  ~ValueRecord() = default;

  bool IsUndefinedLength() const { return length == kUndefinedLength; }

  // The children, made when first asked for: the way to add children.
  RecordMap& Children() { return Extra().children; }
  // The children to read or walk (an empty map for a record without any; add nothing to it).
  RecordMap& ExistingChildren() { return extra_ ? extra_->children : EmptyChildren(); }
  const RecordMap& ExistingChildren() const { return extra_ ? extra_->children : EmptyChildren(); }
  size_t ChildCount() const { return extra_ ? extra_->children.size() : 0; }

  // The decoded values, made when first asked for.
  LVector<LVariant>& Values() { return Extra().values; }
  bool HasValues() const { return extra_ && !extra_->values.empty(); }
  const LVariant& ValueAt(size_t index) const { return extra_->values[index]; }
  size_t ValueCount() const { return extra_ ? extra_->values.size() : 0; }

  LMemoryStream* EncodedStream() const { return extra_ ? extra_->encodedStream.get() : nullptr; }
  // Takes ownership of a stream made by the value encoders (null releases the old one).
  void SetEncodedStream(LMemoryStream* stream);
  LStream* BorrowedStream() const { return extra_ ? extra_->borrowedStream : nullptr; }
  void SetBorrowedStream(LStream* stream);

  // Back to an unset value: offsets, length and byte order reset, streams released, children and
  // values removed; tag and VR stay.
  void Clear();

 private:
  RecordExtra& Extra();
  static RecordMap& EmptyChildren();

  std::unique_ptr<RecordExtra> extra_;
};

inline RecordMap::iterator RecordMap::begin() { return records_.begin(); }
inline RecordMap::iterator RecordMap::end() { return records_.end(); }
inline RecordMap::const_iterator RecordMap::begin() const { return records_.begin(); }
inline RecordMap::const_iterator RecordMap::end() const { return records_.end(); }
inline size_t RecordMap::size() const { return records_.size(); }
inline bool RecordMap::empty() const { return records_.empty(); }
inline void RecordMap::clear() { records_.clear(); }
inline ValueRecord& RecordMap::operator[](size_t index) { return records_[index]; }
inline RecordMap::iterator RecordMap::erase(iterator it) { return records_.erase(it); }
inline void RecordMap::shrink_to_fit() { records_.shrink_to_fit(); }

}  // namespace dicom
