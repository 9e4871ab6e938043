// JPEG-LS fragments back to whole images, through CharLS.
#include "DicomJpg/DicomJpegLs.h"

#include <charls/charls.h>

#include <cstring>
#include <memory>
#include <vector>

#include "SysUtils/Log.h"
#include "front/FrameGeometry.h"

namespace {

constexpr const char16_t* kJpegLsTag = u"DicomJpegLsDecode";
constexpr const char16_t* kStreamTag = u"JpegLsDecode";

// Interleaves the colour planes of a non-interleaved stream by pixel.
void InterleavePlanes(const uint8_t* planes, uint8_t* out, uint64_t pixels, int32_t samples, uint32_t bytes) {
  const uint64_t planeBytes = pixels * bytes;
  for (int32_t s = 0; s < samples; ++s) {
    const uint8_t* src = planes + s * planeBytes;
    uint8_t* dst = out + static_cast<uint64_t>(s) * bytes;
    const uint64_t stride = static_cast<uint64_t>(samples) * bytes;
    for (uint64_t i = 0; i < pixels; ++i, src += bytes, dst += stride) std::memcpy(dst, src, bytes);
  }
}

// True when the end-of-image marker sits among the last bytes of the fragment (encoders leave a
// pad byte or two after it). The library spends seconds on a code-stream cut short before it
// fails, so such a fragment is refused before decoding.
bool EndsWithEndOfImage(const uint8_t* data, uint32_t length) {
  constexpr uint32_t kTail = 8;
  for (uint32_t i = length > kTail ? length - kTail : 0; i + 1 < length; ++i)
    if (data[i] == 0xFF && data[i + 1] == 0xD9) return true;
  return false;
}

}  // namespace

bool JpegLsDecode(uint8_t* out, uint32_t outSize, const uint8_t* fragment, uint32_t length, int32_t rows,
                  int32_t columns, int32_t bits, int32_t samples) {
  try {
    if (!out || !fragment || length == 0) return false;
    if (!EndsWithEndOfImage(fragment, length)) {
      Log(2, kStreamTag, u"The code-stream ends without its end-of-image marker.");
      return false;
    }
    charls::jpegls_decoder decoder;
    decoder.source(fragment, length);
    decoder.read_header();
    const charls::frame_info info = decoder.frame_info();
    // The frame takes the image's sample width; a stream of 8-bit samples in an image of 16-bit
    // samples is decoded narrow and widened, a deeper one is refused.
    const uint32_t bytes = codec::BytesPerSample(bits);
    const uint32_t streamBytes = codec::BytesPerSample(info.bits_per_sample);
    if (static_cast<int64_t>(info.width) != columns || static_cast<int64_t>(info.height) != rows ||
        info.component_count != samples || streamBytes > bytes) {
      Log(2, kStreamTag, u"The code-stream does not match the frame's rows, columns, samples and bits.");
      return false;
    }
    const uint64_t frameSize = codec::FrameBytes(rows, columns, bytes, samples);
    const uint64_t narrowSize = codec::FrameBytes(rows, columns, streamBytes, samples);
    if (frameSize == 0 || frameSize > outSize || decoder.destination_size() != narrowSize) {
      Log(2, kStreamTag, u"The decoded frame does not fit the output.");
      return false;
    }
    if (samples > 1 && decoder.interleave_mode() == charls::interleave_mode::none) {
      std::vector<uint8_t> planes(narrowSize);
      decoder.decode(planes.data(), planes.size());
      InterleavePlanes(planes.data(), out, static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns), samples,
                       streamBytes);
    } else {
      decoder.decode(out, narrowSize);
    }
    if (streamBytes < bytes) codec::WidenInPlace(out, narrowSize);
    return true;
  } catch (const std::exception& e) {
    LogException(e, "dcmjpls", __LINE__);
  } catch (...) {
    Log(2, kStreamTag, u"Memory operation error!");
  }
  return false;
}

bool DicomJpegLsDecode(uint8_t* out, uint32_t outSize, const DicomFragmentList& fragments, int32_t rows,
                       int32_t columns, int32_t bits, int32_t samples, int32_t frames) {
  if (!out) {
    Log(2, kJpegLsTag, u"Error:ImageData = NULL");
    return false;
  }
  if (outSize == 0) {
    Log(2, kJpegLsTag, u"Error:imageDataSize = 0");
    return false;
  }
  if (fragments.empty()) {
    Log(2, kJpegLsTag, u"Error:jpegDataSize = 0");
    return false;
  }
  std::memset(out, 0, outSize);
  const uint64_t frameSize = codec::FrameBytes(rows, columns, codec::BytesPerSample(bits), samples);
  if (frameSize == 0 || frames <= 0 || frameSize * static_cast<uint64_t>(frames) > outSize) return false;
  if (fragments.size() < static_cast<size_t>(frames)) {
    Log(2, kJpegLsTag, WideString().Format("%d frames but only %d fragments.", frames, static_cast<int32_t>(fragments.size())));
    return false;
  }
  for (int32_t i = 0; i < frames; ++i) {
    const DicomFragment& fragment = fragments[i];
    if (!JpegLsDecode(out + static_cast<uint64_t>(i) * frameSize, static_cast<uint32_t>(frameSize), fragment.first,
                      fragment.second, rows, columns, bits, samples))
      return false;
  }
  return true;
}
