/*
 * Reads and writes DICOM primitives and whole elements through a cursor over a window of memory.
 * Fixed-size values, strings and raw bytes pass through Put and Get, which check the remaining
 * room before copying and then advance the position. Numbers are swapped when the buffer's byte
 * order calls for it. The element writers check room for header and value together, so an element
 * that does not fit throws before its first byte is written.
 */
#include "DicomSet/Buffer.h"

#include <cstring>
#include <stdexcept>

#include "DicomSet/VR.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Vector.h"

namespace dicom {

// These value representations have an explicit header of 12 bytes: tag, code, two reserved bytes
// and a 32-bit length. The others use 8 bytes with a 16-bit length.
bool HasLongExplicitLength(uint16_t code) {
  switch (code) {
    case vr::OB: case vr::OW: case vr::SQ: case vr::UN: case vr::UT:
    case vr::OD: case vr::OF: case vr::OL: case vr::OV: case vr::SV: case vr::UC: case vr::UR: case vr::UV:
      return true;
    default:
      return false;
  }
}

// The memory is used in place, not copied. Positions count from data_, so with offset 100 a
// position of 8 touches base + 108.
Buffer::Buffer(uint8_t* base, uint32_t offset, uint32_t length, uint32_t size, uint32_t byteOrder)
    : base_(base), offset_(offset), length_(length), data_(base + offset), size_(size), byteOrder_(byteOrder) {}

// The count is 64 bits wide so that a caller's sum of header and value cannot wrap to a small
// number and pass.
void Buffer::Need(uint64_t n) const {
  if (n > Room()) throw std::out_of_range(kBufferOverrun);
}

void Buffer::Put(const void* src, uint32_t n) {
  Need(n);
  // memcpy wants valid pointers even for zero bytes, and an empty value may come without one.
  if (n) std::memcpy(data_ + position_, src, n);
  position_ += n;
}

void Buffer::Get(void* dst, uint32_t n) {
  Need(n);
  if (n) std::memcpy(dst, data_ + position_, n);
  position_ += n;
}

void Buffer::ReadU8(uint8_t& value) { Get(&value, 1); }

void Buffer::ReadU16(uint16_t& value) {
  uint16_t v;
  Get(&v, 2);
  value = Swapped() ? __builtin_bswap16(v) : v;
}

void Buffer::ReadU32(uint32_t& value) {
  uint32_t v;
  Get(&v, 4);
  value = Swapped() ? __builtin_bswap32(v) : v;
}

void Buffer::WriteU16(uint16_t value) {
  const uint16_t v = Swapped() ? __builtin_bswap16(value) : value;
  Put(&v, 2);
}

void Buffer::WriteU32(uint32_t value) {
  const uint32_t v = Swapped() ? __builtin_bswap32(value) : value;
  Put(&v, 4);
}

// A tag is two 16-bit numbers, group first, each swapped on its own. The little-endian bytes 08 00
// 50 00 give 0x00080050; read as one 32-bit number they would give 0x00500008.
void Buffer::ReadTag(uint32_t& tag) {
  uint16_t group, element;
  ReadU16(group);
  ReadU16(element);
  tag = static_cast<uint32_t>(group) << 16 | element;
}

void Buffer::WriteTag(uint32_t tag) {
  WriteU16(static_cast<uint16_t>(tag >> 16));
  WriteU16(static_cast<uint16_t>(tag & 0xFFFF));
}

// The two letters are read byte by byte, so the code does not depend on the byte order: "PN" gives
// 0x4E50. WriteVR is the inverse.
void Buffer::ReadVR(uint32_t& code) {
  code = 0;
  uint8_t first, second;
  ReadU8(first);
  code = first;
  ReadU8(second);
  code |= static_cast<uint32_t>(second) << 8;
}

void Buffer::WriteVR(uint16_t code) {
  const uint8_t first = static_cast<uint8_t>(code & 0xFF), second = static_cast<uint8_t>(code >> 8);
  Put(&first, 1);
  Put(&second, 1);
}

// The size of s on entry is the field width, so the caller must size it first. The text ends at
// the first zero byte and loses trailing blanks, yet the position moves by the full width: "ABC"
// in a 16-byte field gives three characters and advances 16.
void Buffer::ReadString(AnsiString& s) {
  const uint32_t width = static_cast<uint32_t>(s.size());
  Need(width);
  const char* field = reinterpret_cast<const char*>(data_ + position_);
  size_t used = 0;
  while (used < width && field[used] != '\0') ++used;
  s = AnsiString(field, used).TrimRight();
  position_ += width;
}

void Buffer::WriteString(const AnsiString& s) { Put(s.data(), static_cast<uint32_t>(s.size())); }

void Buffer::WriteBytes(const void* src, uint32_t n) {
  if (src) {
    Put(src, n);
    return;
  }
  // Without a source the bytes are skipped and keep their present content.
  Increment(n);
}

void Buffer::ReadBytes(void* dst, uint32_t n) {
  if (dst) Get(dst, n);
}

void Buffer::Increment(uint32_t n) {
  // Summed in 64 bits: a skip that wraps around 32 bits is past the size too.
  const uint64_t end = static_cast<uint64_t>(position_) + n;
  position_ += n;
  if (end > size_) throw std::out_of_range(kBufferSkipOverrun);
}

// The stream's whole size is the count in both directions. Sizes of 4 GiB or more are refused
// before the cast could cut them short.
uint32_t Buffer::StreamCount(LStream& stream) const {
  const uint64_t size = stream.GetSize();
  if (size >> 32) throw std::out_of_range(kBufferOverrun);
  const auto n = static_cast<uint32_t>(size);
  Need(n);
  return n;
}

// The stream must already have the size wanted, since that decides how many bytes are copied; its
// content is overwritten from the start.
void Buffer::ReadToStream(LStream* stream) {
  if (!stream) return;
  const uint32_t n = StreamCount(*stream);
  stream->SetPosition(0);
  stream_util::WriteAll(*stream, data_ + position_, n);
  position_ += n;
}

void Buffer::WriteFromStream(LStream* stream) {
  if (!stream) return;
  const uint32_t n = StreamCount(*stream);
  stream->SetPosition(0);
  const uint64_t got = stream_util::ReadAll(*stream, data_ + position_, n);
  // A stream that delivers less than it claims leaves no stale bytes behind in the window.
  if (got < n) std::memset(data_ + position_ + got, 0, n - got);
  position_ += n;
}

// Implicit form: 4 bytes of tag and 4 of length precede the text. No padding is added, so the even
// length DICOM demands is up to the caller.
void Buffer::WriteStringElement(uint32_t tag, const AnsiString& s) {
  const auto n = static_cast<uint32_t>(s.size());
  Need(uint64_t{n} + 8);
  WriteTag(tag);
  WriteU32(n);
  WriteString(s);
}

void Buffer::WriteTagListElement(uint32_t tag, const LVector<uint32_t>& tags) {
  const auto count = static_cast<uint32_t>(tags.size());
  // Each tag takes 4 bytes, so three tags need 12 + 8 = 20.
  Need(4 * uint64_t{count} + 8);
  WriteTag(tag);
  WriteU32(4 * count);
  for (uint32_t t : tags) WriteTag(t);
}

void Buffer::WriteExplicitStringElement(uint32_t tag, uint16_t code, const AnsiString& s) {
  const auto n = static_cast<uint32_t>(s.size());
  const bool longForm = HasLongExplicitLength(code);
  // A short header cannot carry the length: writing it cut to 16 bits would corrupt the stream.
  if (!longForm && n > 0xFFFF) throw std::length_error(kShortLengthOverflow);
  Need(uint64_t{n} + (longForm ? 12 : 8));
  WriteTag(tag);
  WriteVR(code);
  if (longForm) {
    // The two reserved bytes of the long header, which must be zero.
    WriteU16(0);
    WriteU32(n);
  } else {
    WriteU16(static_cast<uint16_t>(n));
  }
  WriteString(s);
}

}  // namespace dicom
