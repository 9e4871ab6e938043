// Whole images to JPEG or JPEG 2000 fragments, one per frame.
#include <memory>

#include "DicomJpg/DJCompressIJG.h"
#include "DicomJpg/DicomJpeg2k.h"
#include "DicomJpg/DicomJpegCodec.h"
#include "DicomJpg/JpegCodecFactory.h"
#include "DicomJpg/PhotometricModel.h"
#include "DicomSet/UIDs.h"
#include "SysUtils/Log.h"
#include "front/FrameGeometry.h"

namespace {

constexpr const char16_t* kEncodeTag = u"DicomJpegEncode";
// Lossy JPEG (baseline and extended processes) carries at most 12 bits per sample.
constexpr int32_t kLossyJpegMaxBits = 12;

// The one place that decides between lossy and lossless JPEG. With quality 90, 12-bit samples give
// true but 16-bit samples give false and are coded losslessly; quality 100 is lossless at any
// depth.
bool WantsLossyJpeg(int32_t bits, uint8_t isJpeg2000, uint8_t quality) {
  return !isJpeg2000 && quality < 100 && bits <= kLossyJpegMaxBits;
}

// The list holds raw new[] buffers, so they must be deleted before the entries are dropped.
// Entries below first are left alone.
void ReleaseFrom(DicomFragmentList& out, size_t first) {
  for (size_t i = first; i < out.size(); ++i) delete[] out[i].first;
  out.resize(first);
}

}  // namespace

bool DicomJpegEncodeIsLossy(int32_t bits, uint8_t isJpeg2000, uint8_t quality) {
  return WantsLossyJpeg(bits, isJpeg2000, quality);
}

// Must name the process that DicomJpegEncode really uses; both rest on WantsLossyJpeg and the same
// split at 8 bits. At quality 90, 8 bits give baseline, 12 bits extended and 16 bits lossless.
const char* DicomJpegEncodedSyntax(int32_t bits, uint8_t isJpeg2000, uint8_t quality) {
  if (isJpeg2000) return quality >= 100 ? dicom::uid::JPEG2000Lossless : dicom::uid::JPEG2000;
  if (!WantsLossyJpeg(bits, isJpeg2000, quality)) return dicom::uid::JPEGLosslessSV1;
  return bits <= 8 ? dicom::uid::JPEGBaseline8Bit : dicom::uid::JPEGExtended12Bit;
}

bool DicomJpegEncode(DicomFragmentList& out, const uint8_t* image, uint32_t imageSize, int32_t rows, int32_t columns,
                     int32_t bits, int32_t samples, int32_t frames, uint8_t isJpeg2000, uint8_t quality,
                     uint8_t isSigned) {
  if (!image) {
    Log(2, kEncodeTag, u"Error:ImageData = NULL");
    return false;
  }
  if (imageSize == 0) {
    Log(2, kEncodeTag, u"Error:imageDataSize = 0");
    return false;
  }
  if (isJpeg2000)
    return DicomJpeg2kEncode(out, image, imageSize, rows, columns, bits, samples, frames, quality, isSigned != 0);

  // New frames are appended behind whatever the caller already had in out. This index marks where
  // they begin, so a failure can remove them and nothing else.
  const size_t firstNew = out.size();
  try {
    const uint64_t frameSize = codec::FrameBytes(rows, columns, codec::BytesPerSample(bits), samples);
    // Rows, columns and samples are cast to uint16_t for the encoder below, where 65536 would turn
    // into 0. An image larger than its frames need is accepted and the rest ignored.
    if (frameSize == 0 || frames <= 0 || rows > 0xFFFF || columns > 0xFFFF || samples > 0xFFFF ||
        frameSize * static_cast<uint64_t>(frames) > imageSize) {
      Log(2, kEncodeTag, u"ERROR! Image size don't fit to the Size in Param.");
      return false;
    }
    const int32_t interpretation = samples == 3 ? kPhotometricRGB : kPhotometricMonochrome2;
    const int32_t conversion = samples == 3 ? 1 : 2;  // either way: no YCbCr transform
    const bool lossy = WantsLossyJpeg(bits, isJpeg2000, quality);
    const int32_t mode = !lossy ? kJpegModeLossless : bits <= 8 ? kJpegModeBaseline : kJpegModeExtended;
    // The standard Huffman tables have no codes for the larger coefficients of 12-bit DCT data.
    const uint8_t optimise = lossy && bits > 8 ? 1 : 0;
    std::unique_ptr<LDJCodecEncoder> encoder(CreateJpegEncoder(bits, conversion, mode, quality, optimise, 0, 0));
    if (!encoder) {
      Log(2, kEncodeTag, WideString().Format("No JPEG codec for %d bits per sample.", bits));
      return false;
    }
    for (int32_t f = 0; f < frames; ++f) {
      const uint8_t* frame = image + static_cast<uint64_t>(f) * frameSize;
      uint8_t* buffer = nullptr;
      uint32_t length = 0;
      // Samples above 8 bits take the 16-bit overload, which matches the two bytes per sample
      // counted in frameSize.
      const bool ok =
          bits > 8 ? encoder->Encode(static_cast<uint16_t>(columns), static_cast<uint16_t>(rows), interpretation,
                                     static_cast<uint16_t>(samples), reinterpret_cast<const uint16_t*>(frame), buffer,
                                     length)
                   : encoder->Encode(static_cast<uint16_t>(columns), static_cast<uint16_t>(rows), interpretation,
                                     static_cast<uint16_t>(samples), frame, buffer, length);
      // Takes the buffer before the result is looked at, so one left behind by a failed encode is
      // freed as well.
      std::unique_ptr<uint8_t[]> owned(buffer);
      // A frame missing from the list would shift every later frame: the whole image fails.
      if (!ok || !buffer || length == 0) {
        Log(2, kEncodeTag, WideString().Format("Frame %d could not be encoded.", f));
        ReleaseFrom(out, firstNew);
        return false;
      }
      // Ownership passes to the list only after the entry exists. If emplace_back throws, owned
      // still frees the buffer; releasing it first would leak it.
      out.emplace_back(owned.get(), length);
      owned.release();
    }
    return true;
  } catch (const std::exception& e) {
    LogException(e, __FILE__, __LINE__);
  } catch (...) {
    Log(2, kEncodeTag, u"Memory operation error!");
  }
  // Reached only after an exception: the frames encoded before it are withdrawn, so out is back to
  // its length on entry.
  ReleaseFrom(out, firstNew);
  return false;
}
