/*
 * Tests from the headers alone whether a list of encoded frames matches the image it is meant to
 * fill, without decoding pixels. DicomEncodedFramesFit first makes sure there is a fragment for
 * each frame, then passes each to HeaderFits, which applies the test of the given family. The
 * first mismatch is logged and ends the check.
 */
#include "DicomJpg/EncodedFrameCheck.h"

#include "DicomJpg/DicomJpeg2k.h"
#include "DicomJpg/JpegMarkers.h"
#include "SysUtils/Log.h"
#include "front/FrameGeometry.h"

namespace {

constexpr uint32_t kRLEHeaderSize = 64;

// Messages carry the tag of the family's decoder, so a refusal here is logged under the same name
// as a decoding failure.
const char16_t* TagOf(EncodedFamily family) {
  switch (family) {
    case EncodedFamily::kJpeg2000:
      return u"DicomJpeg2kDecode";
    case EncodedFamily::kRLE:
      return u"DicomRLEDecode";
    default:
      return u"DicomJpegDecode";
  }
}

bool HeaderFits(const DicomFragment& f, EncodedFamily family, int32_t rows, int32_t columns, int32_t bits,
                int32_t samples) {
  if (!f.first || f.second == 0) return false;
  if (family == EncodedFamily::kJpeg2000) return DicomJpeg2kSizeFits(f, rows, columns, samples);
  if (family == EncodedFamily::kRLE) {
    if (f.second < kRLEHeaderSize) return false;
    const uint32_t segments = f.first[0] | f.first[1] << 8 | f.first[2] << 16 | static_cast<uint32_t>(f.first[3]) << 24;
    // One segment per byte of each sample; RLE carries samples of any whole number of bytes.
    return bits > 0 && segments == static_cast<uint64_t>(samples) * ((static_cast<uint32_t>(bits) + 7) / 8);
  }
  // The stream may be narrower than the image but not wider: 8-bit samples fit a 16-bit image,
  // 12-bit samples do not fit an 8-bit one.
  JpegFrameHeader header;
  return GetJpegFrameHeader(f.first, f.second, header) && JpegHeaderFits(header, rows, columns, samples) &&
         codec::BytesPerSample(header.precision) <= codec::BytesPerSample(bits);
}

}  // namespace

bool DicomEncodedFramesFit(const DicomFragmentList& frames, EncodedFamily family, int32_t rows, int32_t columns,
                           int32_t bits, int32_t samples, int32_t frameCount) {
  if (frameCount <= 0 || frames.size() < static_cast<size_t>(frameCount)) {
    Log(2, TagOf(family),
        WideString().Format("%d frames but only %d fragments.", frameCount, static_cast<int32_t>(frames.size())));
    return false;
  }
  for (int32_t i = 0; i < frameCount; ++i) {
    if (!HeaderFits(frames[i], family, rows, columns, bits, samples)) {
      Log(2, TagOf(family),
          WideString().Format("Frame %d does not hold %d x %d x %d samples of %d bits.", i, rows, columns, samples,
                              bits));
      return false;
    }
  }
  return true;
}
