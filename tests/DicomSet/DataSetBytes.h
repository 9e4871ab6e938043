// The decoder, encoder and element tests' view of hand-built bytes (DicomBytes.h): decoded into records, and
// records written back.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "DicomSet/Decoder.h"
#include "DicomSet/Encoder.h"
#include "DicomSet/UIDs.h"
#include "DicomBytes.h"
#include "SysUtils/MemoryStream.h"
#include "TestUids.h"
#include "ThrownText.h"

namespace testbytes {

inline constexpr const char* kBigEndian = dicom::uid::ExplicitVRBigEndian;
inline constexpr const char* kJpegLossless = "1.2.840.10008.1.2.4.70";

using dicom_bytes::Bytes;

// A decoded body: the source stream the records point into, and the records.
struct Decoded {
  LMemoryStream source;
  dicom::RecordMap records;
  std::string error;
};

// dataSet: decoded as the body of a stored object (Decoder::DecodeDataSet).
inline void Decode(const Bytes& bytes, const char* syntax, Decoded& out, bool dataSet = false) {
  stream_util::WriteAll(out.source, bytes.data.data(), bytes.data.size());
  const uint32_t n = bytes.size();
  dicom::Buffer buffer(out.source.Memory(), 0, n, n, bytes.bigEndian ? dicom::kBigEndian : dicom::kLittleEndian);
  try {
    if (dataSet)
      dicom::Decoder::DecodeDataSet(buffer, out.records, syntax);
    else
      dicom::Decoder::DecodeAll(buffer, out.records, syntax);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
}

// The records written back in the syntax.
inline std::string Encode(dicom::RecordMap& records, LStream* source, const char* syntax) {
  LMemoryStream out;
  dicom::Encoder(records, source, syntax, LStringList()).Write(&out);
  return std::string(reinterpret_cast<const char*>(out.Memory()), out.GetSize());
}

}  // namespace testbytes
