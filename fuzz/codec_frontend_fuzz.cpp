// libFuzzer target over the codec front ends' decoders: the first bytes choose the decoder and a
// small frame geometry, the rest is split into fragments. Every decoder must fail cleanly or
// stay inside the output it was given.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "DicomJpg/DicomJpegCodec.h"
#include "DicomJpg/DicomJpegLs.h"
#include "DicomJpg/DicomRLE.h"
#include "DicomJpg/JpegMarkers.h"
#include "SysUtils/Log.h"

namespace {

class SilentSink : public LLogSink {
 public:
  void Write(int32_t, const WideString&, const WideString&) override {}
  void LogException(const std::exception&, const char*, int32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SilentSink sink;
  static LLogSink* previous = SetLogSink(&sink);
  (void)previous;
  if (size < 6) return 0;
  const int kind = data[0] % 4;
  const int32_t rows = 1 + data[1] % 64, columns = 1 + data[2] % 64;
  const int32_t samples = data[3] & 1 ? 3 : 1;
  const int32_t bits = (data[3] >> 1) % 16 + 1;
  const int32_t frames = 1 + data[4] % 3;
  const size_t cut = data[5];
  std::vector<uint8_t> body(data + 6, data + size);
  // Split the body into up to frames fragments at multiples of cut.
  DicomFragmentList fragments;
  size_t at = 0;
  for (int32_t f = 0; f < frames && at < body.size(); ++f) {
    const size_t length = (f + 1 == frames || cut == 0) ? body.size() - at : std::min(body.size() - at, cut * 16);
    fragments.emplace_back(body.data() + at, static_cast<uint32_t>(length));
    at += length;
  }
  if (fragments.empty()) return 0;
  const uint32_t outSize = static_cast<uint32_t>(rows * columns * samples * 2 * frames);
  std::vector<uint8_t> out(outSize);
  switch (kind) {
    case 0:
      DicomJpegDecode(out.data(), outSize, fragments, rows, columns, bits, samples, frames, 0);
      break;
    case 1:
      DicomJpegDecode(out.data(), outSize, fragments, rows, columns, bits, samples, frames, 1);
      break;
    case 2:
      DicomJpegLsDecode(out.data(), outSize, fragments, rows, columns, bits, samples, frames);
      break;
    default:
      DicomRLEDecode(out.data(), outSize, fragments, rows, columns, bits, samples, frames);
      break;
  }
  JpegFrameHeader header;
  GetJpegFrameHeader(body.data(), static_cast<uint32_t>(body.size()), header);
  return 0;
}
