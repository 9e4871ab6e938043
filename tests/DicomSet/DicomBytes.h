// Test helper: builds DICOM byte layouts by hand (elements in explicit or implicit VR, little or
// big endian, items and delimiters, Part 10 headers) so that tests state exactly what the reader is
// given.
#pragma once

#include <cstdint>
#include <string>

#include "DicomSet/Buffer.h"
#include "DicomSet/ValueRecord.h"
#include "DicomSet/VR.h"

namespace dicom_bytes {

struct Bytes {
  std::string data;
  bool bigEndian = false;

  Bytes& U16(uint16_t v) {
    if (bigEndian) {
      data.push_back(static_cast<char>(v >> 8));
      data.push_back(static_cast<char>(v & 0xFF));
    } else {
      data.push_back(static_cast<char>(v & 0xFF));
      data.push_back(static_cast<char>(v >> 8));
    }
    return *this;
  }
  Bytes& U32(uint32_t v) {
    if (bigEndian) return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v));
    return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16));
  }
  Bytes& Tag(uint32_t tag) { return U16(static_cast<uint16_t>(tag >> 16)).U16(static_cast<uint16_t>(tag)); }
  Bytes& Raw(const std::string& bytes) {
    data += bytes;
    return *this;
  }
  // Element headers with the length as given, for lengths that do not match what follows.
  Bytes& ImplicitHeader(uint32_t tag, uint32_t length) { return Tag(tag).U32(length); }
  Bytes& ExplicitHeader(uint32_t tag, const char* vr, uint32_t length) {
    Tag(tag).Raw(std::string(vr, 2));
    if (dicom::HasLongExplicitLength(dicom::MakeVR(vr[0], vr[1]))) return U16(0).U32(length);
    return U16(static_cast<uint16_t>(length));
  }
  // Whole elements with the value as given.
  Bytes& Implicit(uint32_t tag, const std::string& value) {
    return ImplicitHeader(tag, static_cast<uint32_t>(value.size())).Raw(value);
  }
  Bytes& Explicit(uint32_t tag, const char* vr, const std::string& value) {
    return ExplicitHeader(tag, vr, static_cast<uint32_t>(value.size())).Raw(value);
  }
  Bytes& Item(uint32_t length) { return Tag(dicom::kItemTag).U32(length); }
  Bytes& ItemEnd() { return Tag(dicom::kItemDelimitationTag).U32(0); }
  Bytes& SequenceEnd() { return Tag(dicom::kSequenceDelimitationTag).U32(0); }
  Bytes& Preamble() { return Raw(std::string(128, '\0')).Raw("DICM"); }
  uint32_t size() const { return static_cast<uint32_t>(data.size()); }
};

inline std::string Le16(uint16_t v) { return Bytes().U16(v).data; }
inline std::string Le32(uint32_t v) { return Bytes().U32(v).data; }

// A DICOM file header: preamble, prefix, (0002,0000) with the right length, (0002,0001) and the
// transfer syntax (padded with NUL to even length) and an SOP class.
inline std::string Part10Header(const std::string& syntax) {
  std::string ts = syntax;
  if (ts.size() & 1) ts.push_back('\0');
  Bytes meta;
  meta.Explicit(0x00020001, "OB", std::string("\0\1", 2));
  meta.Explicit(0x00020002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7", 25) + std::string(1, '\0'));
  meta.Explicit(0x00020010, "UI", ts);
  Bytes header;
  header.Preamble().Explicit(0x00020000, "UL", Le32(static_cast<uint32_t>(meta.data.size()))).Raw(meta.data);
  return header.data;
}

}  // namespace dicom_bytes
