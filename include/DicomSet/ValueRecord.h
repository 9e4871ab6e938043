// dicom::ValueRecord: the data behind one element, item or fragment. Decoding records only where
// a value lies in the source memory; proxies (dicom::Element) convert it on first access, and
// setters keep the re-encoded bytes in the record's own stream.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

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

struct ValueRecord;

// Records by tag, ascending as unsigned 32-bit numbers; equal tags (items, fragments, repeated
// elements) keep insertion order.
using RecordMap = std::multimap<uint32_t, ValueRecord>;

struct ValueRecord {
  uint32_t tag = 0;
  uint32_t vr = vr::OB;
  // Where the element starts in the encoded output; written by the encoder's length pass.
  uint32_t encodedOffset = 0;
  // Bytes of the value; kUndefinedLength for sequences, items and encapsulated pixel data of
  // undefined length.
  uint32_t length = 0;
  // Where the value's bytes start, counted from the base of the source memory.
  uint32_t sourceOffset = 0;
  uint32_t byteOrder = kLittleEndian;
  // A sequence's items, an encapsulated value's fragments (both keyed kItemTag) or an item's
  // elements.
  RecordMap children;
  // The decoded values, one per value of the value multiplicity.
  LVector<LVariant> values;
  // 0: the bytes live in the source; 1: the value was set and lives in the streams below.
  uint8_t held = 0;
  // The encoded bytes of a held value; owned by this record alone.
  std::unique_ptr<LMemoryStream> encodedStream;
  // A stream lent by the caller (SetStream, SetFragments); never owned.
  LStream* borrowedStream = nullptr;

  ValueRecord() = default;
  ValueRecord(uint32_t tag, uint32_t vr) : tag(tag), vr(vr) {}
  // Deep copies: children, values and a private copy of the encoded stream's bytes; the borrowed
  // stream pointer is copied as it is.
  ValueRecord(const ValueRecord& other);
  ValueRecord& operator=(const ValueRecord& other);
  ValueRecord(ValueRecord&&) noexcept = default;
  ValueRecord& operator=(ValueRecord&&) noexcept = default;
  ~ValueRecord() = default;

  bool IsUndefinedLength() const { return length == kUndefinedLength; }

  // Back to an unset value: offsets, length and byte order reset, streams released, children and
  // values removed; tag and VR stay.
  void Clear();
  // Takes ownership of a stream made by the value encoders (null releases the old one).
  void SetEncodedStream(LMemoryStream* stream) { encodedStream.reset(stream); }
};

}  // namespace dicom
