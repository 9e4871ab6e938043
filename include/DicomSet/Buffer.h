// dicom::Buffer: the bounded byte window through which DICOM byte layouts (data sets, file meta
// information, command sets, PDUs) are read and written. It borrows the caller's memory, never
// grows, and checks every read and write against its fixed size before touching a byte.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

class LStream;
template <class T>
class LVector;

namespace dicom {

// Messages of the exceptions the buffer throws (std::out_of_range).
inline constexpr const char* kBufferOverrun = "Attempting to read beyond end of buffer";
inline constexpr const char* kBufferSkipOverrun = "incremented beyond end of buffer";
// A value too long for the 16-bit length field of a short explicit-VR header.
inline constexpr const char* kShortLengthOverflow = "Value too long for a 16-bit element length";

// Byte orders: 1234 keeps multi-byte numbers as the machine (little endian) stores them; any
// other value (4321 for big-endian data and network PDUs) reverses them.
inline constexpr uint32_t kLittleEndian = 1234;
inline constexpr uint32_t kBigEndian = 4321;

class Buffer {
 public:
  // base: the caller's memory; offset: where the window starts inside it; length: where the
  // caller's valid data ends, counted from base (kept for nested windows and value-length
  // clipping, it bounds nothing); size: the bound of reads and writes, counted from the window.
  Buffer(uint8_t* base, uint32_t offset, uint32_t length, uint32_t size, uint32_t byteOrder);

  void ReadU8(uint8_t& value);
  void ReadU16(uint16_t& value);
  void ReadU32(uint32_t& value);
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  // group x 65536 + element, each half in the buffer's byte order.
  void ReadTag(uint32_t& tag);
  void WriteTag(uint32_t tag);
  // The two VR letters, first letter in the low byte; never reversed, checked byte by byte.
  void ReadVR(uint32_t& vr);
  void WriteVR(uint16_t vr);

  // Reads a fixed-width text field of s.size() bytes: s becomes them cut at the first NUL with
  // trailing spaces removed; the position advances by the full width.
  void ReadString(AnsiString& s);
  // The text's bytes, no terminator, no padding.
  void WriteString(const AnsiString& s);
  // With a null source only the position advances (a skip).
  void WriteBytes(const void* src, uint32_t n);
  // A null destination does nothing.
  void ReadBytes(void* dst, uint32_t n);
  // Moves as many bytes as the stream holds between the buffer and the stream's start; a null
  // stream does nothing.
  void ReadToStream(LStream* stream);
  void WriteFromStream(LStream* stream);
  // Skips n bytes; past the size it throws and the position stays advanced.
  void Increment(uint32_t n);

  // Whole elements; callers pad texts to even length themselves.
  void WriteStringElement(uint32_t tag, const AnsiString& s);
  void WriteTagListElement(uint32_t tag, const LVector<uint32_t>& tags);
  void WriteExplicitStringElement(uint32_t tag, uint16_t vr, const AnsiString& s);

  uint8_t* GetBase() const { return base_; }
  uint32_t GetOffset() const { return offset_; }
  uint32_t GetLength() const { return length_; }
  uint32_t GetPosition() const { return position_; }
  uint32_t GetSize() const { return size_; }
  uint32_t GetByteOrder() const { return byteOrder_; }

 private:
  // Bytes left before the bound (0 once a skip has gone past it).
  [[nodiscard]] uint32_t Room() const { return position_ < size_ ? size_ - position_ : 0; }
  // Throws the overrun exception unless n bytes are left.
  void Need(uint64_t n) const;
  [[nodiscard]] bool Swapped() const { return byteOrder_ != kLittleEndian; }
  void Put(const void* src, uint32_t n);
  void Get(void* dst, uint32_t n);
  // The stream's size as a count the buffer can hold, or the overrun exception.
  uint32_t StreamCount(LStream& stream) const;

  uint8_t* base_;
  uint32_t offset_;
  uint32_t length_;
  uint8_t* data_;
  uint32_t position_ = 0;
  uint32_t size_;
  uint32_t byteOrder_;
};

// True for the VRs whose explicit-VR header has two reserved bytes and a 32-bit length (OB, OW,
// SQ, UN, UT and the later OD, OF, OL, OV, SV, UC, UR, UV).
bool HasLongExplicitLength(uint16_t vr);

// Encoded sizes of whole elements (no buffer involved).
inline uint32_t ImplicitElementLength(uint32_t n) { return n + 8; }
inline uint32_t TagListElementLength(uint32_t count) { return 4 * count + 8; }
inline uint32_t ExplicitElementLength(uint16_t vr, uint32_t n) { return HasLongExplicitLength(vr) ? n + 12 : n + 8; }
inline uint32_t ExplicitElementLength(uint32_t /*tag*/, uint16_t vr, uint32_t n) { return ExplicitElementLength(vr, n); }

}  // namespace dicom
