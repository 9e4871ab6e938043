// Builders of data-set bytes for the decoder, encoder and element tests.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "DicomSet/Decoder.h"
#include "DicomSet/Encoder.h"
#include "DicomSet/UIDs.h"
#include "SysUtils/MemoryStream.h"
#include "ThrownText.h"

namespace testbytes {

inline constexpr const char* kImplicit = dicom::uid::ImplicitVRLittleEndian;
inline constexpr const char* kExplicit = dicom::uid::ExplicitVRLittleEndian;
inline constexpr const char* kBigEndian = dicom::uid::ExplicitVRBigEndian;
inline constexpr const char* kJpegLossless = "1.2.840.10008.1.2.4.70";

// Little-endian bytes unless big is set.
struct Bytes {
  std::vector<uint8_t> data;
  bool big = false;

  Bytes& u16(uint16_t v) {
    if (big) v = __builtin_bswap16(v);
    data.push_back(static_cast<uint8_t>(v));
    data.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Bytes& u32(uint32_t v) {
    if (big) v = __builtin_bswap32(v);
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& tag(uint32_t t) { return u16(static_cast<uint16_t>(t >> 16)).u16(static_cast<uint16_t>(t)); }
  Bytes& text(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  // Implicit VR element header.
  Bytes& implicit(uint32_t t, uint32_t length) { return tag(t).u32(length); }
  // Explicit VR element header (long form for the VRs that have it).
  Bytes& explicitHeader(uint32_t t, const char* vr, uint32_t length) {
    tag(t).text(vr);
    if (dicom::HasLongExplicitLength(dicom::MakeVR(vr[0], vr[1]))) return u16(0).u32(length);
    return u16(static_cast<uint16_t>(length));
  }
  Bytes& item(uint32_t length) { return tag(dicom::kItemTag).u32(length); }
  Bytes& itemEnd() { return tag(dicom::kItemDelimitationTag).u32(0); }
  Bytes& sequenceEnd() { return tag(dicom::kSequenceDelimitationTag).u32(0); }
  uint32_t size() const { return static_cast<uint32_t>(data.size()); }
};

// A decoded body: the source stream the records point into, and the records.
struct Decoded {
  LMemoryStream source;
  dicom::RecordMap records;
  std::string error;
};

inline void Decode(const Bytes& bytes, const char* syntax, Decoded& out) {
  stream_util::WriteAll(out.source, bytes.data.data(), bytes.data.size());
  const uint32_t n = bytes.size();
  dicom::Buffer buffer(out.source.Memory(), 0, n, n, bytes.big ? dicom::kBigEndian : dicom::kLittleEndian);
  try {
    dicom::Decoder::DecodeAll(buffer, out.records, syntax);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
}

// The records written back in the syntax.
inline std::vector<uint8_t> Encode(dicom::RecordMap& records, LStream* source, const char* syntax) {
  LMemoryStream out;
  dicom::Encoder(records, source, syntax, LStringList()).Write(&out);
  return std::vector<uint8_t>(out.Memory(), out.Memory() + out.GetSize());
}

}  // namespace testbytes
