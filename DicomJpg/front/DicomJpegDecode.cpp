// JPEG fragments (every process up to 16 bits, JPEG-LS by its marker) or JPEG 2000 fragments
// back to whole images.
#include <chrono>
#include <cstring>
#include <memory>

#include "DicomJpg/DicomJpeg2k.h"
#include "DicomJpg/DicomJpegCodec.h"
#include "DicomJpg/DicomJpegLs.h"
#include "DicomJpg/JpegCodecFactory.h"
#include "DicomJpg/JpegMarkers.h"
#include "DicomJpg/PhotometricModel.h"
#include "SysUtils/Log.h"
#include "front/FrameGeometry.h"

namespace {

constexpr const char16_t* kDecodeTag = u"DicomJpegDecode";
// The IJG decoders are asked never to convert colour; YCbCr frames are converted here.
constexpr int32_t kNeverConvert = 3;

// Which IJG build decodes a precision: 8, 12 or 16.
int32_t BuildFor(int32_t precision) { return precision <= 8 ? 8 : precision <= 12 ? 12 : 16; }

// Only streams the decoder reports under one of these three models are candidates for conversion
// to RGB in DecodeNarrow.
bool IsYBR(int32_t model) {
  return model == kPhotometricYBRFull || model == kPhotometricYBRFull422 || model == kPhotometricYBRPartial422;
}

// Holds the frame shape and one IJG decoder kept from frame to frame. decoder_ and build_ change
// together, so build_ tells whether the decoder at hand suits the next stream: frames of 10 and 12
// bits share the 12-bit build, while an 8-bit frame after them gets a new decoder.
class FrameDecoder {
 public:
  FrameDecoder(int32_t rows, int32_t columns, int32_t samples) : rows_(rows), columns_(columns), samples_(samples) {}

  // Decodes fragment into slot, one frame of samples sampleBytes wide. A stream of 8-bit samples
  // in an image of 16-bit samples is decoded into the front of the slot and widened.
  bool Decode(const DicomFragment& fragment, int32_t index, uint32_t sampleBytes, uint8_t* slot) {
    JpegFrameHeader header;
    if (!GetJpegFrameHeader(fragment.first, fragment.second, header))
      return Fail(index, u"holds no start-of-frame marker");
    if (!JpegHeaderFits(header, rows_, columns_, samples_))
      return Fail(index, u"does not match the frame's rows, columns and samples");
    // Checked before anything is written: slot has room for sampleBytes per sample, so a 12-bit
    // stream decoded into one-byte samples would run past its end.
    if (codec::BytesPerSample(header.precision) > sampleBytes)
      return Fail(index, u"holds samples wider than the image's");
    const uint32_t streamBytes = codec::BytesPerSample(header.precision);
    // Size of the frame at the stream's own width. For 512 x 512 x 1 samples of 8 bits in a 16-bit
    // image it is 262144 bytes at the front of a 524288-byte slot. When widening is needed the
    // stream has one byte per sample, so the same number serves WidenInPlace as its sample count.
    const auto narrowSize = static_cast<uint32_t>(codec::FrameBytes(rows_, columns_, streamBytes, samples_));
    if (!DecodeNarrow(fragment, index, header, slot, narrowSize)) return false;
    if (streamBytes < sampleBytes) codec::WidenInPlace(slot, narrowSize);
    return true;
  }

 private:
  bool DecodeNarrow(const DicomFragment& fragment, int32_t index, const JpegFrameHeader& header, uint8_t* slot,
                    uint32_t size) {
    // The stream's own precision is passed as the bit count, so JpegLsDecode sees equal widths and
    // leaves the widening to Decode. JPEG-LS frames return here and get no colour conversion.
    if (header.marker == kJpegLsFrameMarker)
      return JpegLsDecode(slot, size, fragment.first, fragment.second, rows_, columns_, header.precision, samples_);
    if (!decoder_ || BuildFor(header.precision) != build_) {
      decoder_.reset(CreateJpegDecoder(header.precision, kNeverConvert, 0));
      build_ = BuildFor(header.precision);
      if (!decoder_) return Fail(index, u"has a precision no decoder handles");
    }
    if (!decoder_->Init() || !decoder_->Decode(fragment.first, fragment.second, slot, size)) return false;
    // The decoder's model alone is not enough: the stream must also declare YCbCr by a JFIF or
    // Adobe segment or by component identifiers 1, 2, 3. Otherwise the samples stay as decoded.
    if (samples_ == 3 && IsYBR(decoder_->GetDecompressedColorModel()) && JpegStreamSaysYCbCr(header)) {
      if (header.precision <= 8)
        ConvertYBRToRGB(slot, columns_, rows_, 1);
      else
        ConvertYBRToRGB16(slot, columns_, rows_, 1, header.precision);
    }
    return true;
  }

  bool Fail(int32_t index, const char16_t* why) {
    Log(2, kDecodeTag, WideString().Format("Frame %d ", index) + WideString(why) + u".");
    return false;
  }

  int32_t rows_, columns_, samples_;
  std::unique_ptr<LDJCodecDecoder> decoder_;
  int32_t build_ = 0;
};

}  // namespace

// Fragment i becomes frame i, at i * frameSize in out. When a JPEG or JPEG-LS frame fails the loop
// stops and the result is false, but the frames decoded before it stay in out.
bool DicomJpegDecode(uint8_t* out, uint32_t outSize, const DicomFragmentList& fragments, int32_t rows,
                     int32_t columns, int32_t bits, int32_t samples, int32_t frames, uint8_t isJpeg2000) {
  if (!out) {
    Log(2, kDecodeTag, u"Error:ImageData = NULL");
    return false;
  }
  if (outSize == 0) {
    Log(2, kDecodeTag, u"Error:imageDataSize = 0");
    return false;
  }
  if (fragments.empty()) {
    Log(2, kDecodeTag, u"Error:jpegDataSize = 0");
    return false;
  }
  std::memset(out, 0, outSize);
  if (isJpeg2000) return DicomJpeg2kDecode(out, outSize, fragments, rows, columns, bits, samples, frames);

  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  try {
    // The first fragment sets the sample width when bits is 0 or less. Later frames may differ in
    // precision, so FrameDecoder::Decode checks each one against that width again.
    const int32_t precision = GetJpegPrecision(fragments[0].first, fragments[0].second);
    if (precision == 0) return false;
    // Frames take the image's sample width (Bits Allocated); a caller that gives none gets the
    // stream's. Samples are never narrowed: a deeper stream than the image fails.
    const uint32_t sampleBytes = codec::BytesPerSample(bits > 0 ? bits : precision);
    if (codec::BytesPerSample(precision) > sampleBytes) {
      Log(2, kDecodeTag, WideString().Format("The code-stream's %d-bit samples do not fit %d-bit samples.", precision, bits));
      return false;
    }
    const uint64_t frameSize = codec::FrameBytes(rows, columns, sampleBytes, samples);
    if (frameSize == 0 || frames <= 0 || frameSize * static_cast<uint64_t>(frames) > outSize) return false;
    // Each frame is exactly one fragment. Surplus fragments are ignored; too few would make the
    // loop below index past the list.
    if (fragments.size() < static_cast<size_t>(frames)) {
      Log(2, kDecodeTag, WideString().Format("%d frames but only %d fragments.", frames, static_cast<int32_t>(fragments.size())));
      return false;
    }
    FrameDecoder decoder(rows, columns, samples);
    ok = true;
    for (int32_t i = 0; ok && i < frames; ++i)
      ok = decoder.Decode(fragments[i], i, sampleBytes, out + static_cast<uint64_t>(i) * frameSize);
  } catch (const std::exception& e) {
    LogException(e, __FILE__, __LINE__);
    ok = false;
  } catch (...) {
    Log(2, kDecodeTag, u"Memory operation error!");
    ok = false;
  }
  // Failed frames and exceptions are timed too; the early returns above and JPEG 2000 never get
  // here.
  if (LogLevelEnabled(2)) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    Log(0, kDecodeTag,
        WideString().Format("Data decoding time (ms):%d, size (bytes):%d", static_cast<int32_t>(ms),
                            static_cast<int32_t>(outSize)));
  }
  return ok;
}
