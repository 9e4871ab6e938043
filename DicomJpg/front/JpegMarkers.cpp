/*
 * Reads the frame header of a JPEG or JPEG-LS stream without decoding it. FindFrameMarker hops
 * from marker to marker up to the first start-of-frame, noting JFIF and Adobe segments; the public
 * functions take the frame's fields from that offset or judge a header already read.
 */
#include "DicomJpg/JpegMarkers.h"

namespace {

// C4, C8 and CC lie in the same range but do not start a frame.
bool IsFrameMarker(uint8_t m) {
  return (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == kJpegLsFrameMarker;
}

bool HasLength(uint8_t m) { return m == 0xC4 || m == 0xC8 || m == 0xCC || (m >= 0xDA && m <= 0xFE); }

bool IsStandAlone(uint8_t m) { return (m >= 0xD0 && m <= 0xD9) || m == 0x01 || (m >= 0x03 && m <= 0xBF); }

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool SegmentStartsWith(const uint8_t* stream, uint32_t length, uint64_t offset, const char* text, uint32_t n) {
  // The text follows two marker bytes and two length bytes. The length counts itself, hence 2 + n.
  if (offset + 4 + n > length || BigEndian16(stream + offset + 2) < 2 + n) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (stream[offset + 4 + i] != static_cast<uint8_t>(text[i])) return false;
  return true;
}

// Offset of the first start-of-frame marker, or -1. Every read stays below length. header, when
// given, learns of JFIF and Adobe segments on the way.
int64_t FindFrameMarker(const uint8_t* stream, uint32_t length, JpegFrameHeader* header = nullptr) {
  if (!stream) return -1;
  uint64_t offset = 0;
  // Guarantees that the length field and the byte at offset + 4 can be read, which
  // GetJpegPrecision relies on.
  while (offset + 4 < length) {
    if (stream[offset] != 0xFF) return -1;
    const uint8_t m = stream[offset + 1];
    if (IsFrameMarker(m)) return static_cast<int64_t>(offset);
    if (header && m == 0xE0 && SegmentStartsWith(stream, length, offset, "JFIF", 5)) header->jfif = true;
    if (header && m == 0xEE && SegmentStartsWith(stream, length, offset, "Adobe", 5)) header->adobe = true;
    if (HasLength(m))
      offset += 2 + BigEndian16(stream + offset + 2);
    else if (IsStandAlone(m))
      offset += 2;
    else
      return -1;  // FF 00, FF 02, FF FF
  }
  return -1;
}

}  // namespace

bool GetJpegFrameHeader(const uint8_t* stream, uint32_t length, JpegFrameHeader& header) {
  // Clears whatever an earlier call left, since the search only ever sets the jfif and adobe
  // flags.
  header = JpegFrameHeader{};
  const int64_t at = FindFrameMarker(stream, length, &header);
  // marker (2), length (2), precision (1), rows (2), columns (2), components (1)
  if (at < 0 || static_cast<uint64_t>(at) + 10 > length) return false;
  const uint8_t* p = stream + at;
  header.marker = p[1];
  header.precision = p[4];
  header.rows = BigEndian16(p + 5);
  header.columns = BigEndian16(p + 7);
  header.components = p[9];
  // Each component: identifier, sampling factors, table.
  for (uint32_t c = 0; c < 3 && c < header.components && static_cast<uint64_t>(at) + 10 + 3 * c < length; ++c)
    header.componentIds[c] = p[10 + 3 * c];
  return true;
}

bool JpegStreamSaysYCbCr(const JpegFrameHeader& header) {
  if (header.components != 3) return false;
  if (header.jfif || header.adobe) return true;
  return header.componentIds[0] == 1 && header.componentIds[1] == 2 && header.componentIds[2] == 3;
}

uint8_t GetJpegPrecision(const uint8_t* stream, uint32_t length) {
  const int64_t at = FindFrameMarker(stream, length);
  return at < 0 ? 0 : stream[at + 4];
}

bool JpegHeaderFits(const JpegFrameHeader& header, int32_t rows, int32_t columns, int32_t samples) {
  return header.precision != 0 && header.rows == rows && header.columns == columns && header.components == samples;
}
