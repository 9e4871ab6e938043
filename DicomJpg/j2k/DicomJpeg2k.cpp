// Multi-frame JPEG 2000: one code-stream per frame.
#include "DicomJpg/DicomJpeg2k.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "SysUtils/Log.h"

namespace {

uint64_t FrameSize(int32_t rows, int32_t columns, int32_t bits, int32_t samples) {
  if (rows <= 0 || columns <= 0 || samples <= 0) return 0;
  return uint64_t{bits > 8 ? 2u : 1u} * static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns) *
         static_cast<uint64_t>(samples);
}

// A code-stream is normally smaller than its frame, but tiny or noisy frames can carry more bytes
// of markers and packet headers than samples; such a frame is encoded again with more room.
constexpr int kEncodeAttempts = 4;
uint64_t NextCapacity(uint64_t capacity) { return capacity * 2 + 4096; }

}  // namespace

bool DicomJpeg2kEncode(DicomFragmentList& out, const uint8_t* image, uint32_t imageSize, int32_t rows,
                       int32_t columns, int32_t bits, int32_t samples, int32_t frames, uint8_t quality,
                       bool isSigned) {
  const size_t firstNew = out.size();
  try {
    const uint64_t frameSize = FrameSize(rows, columns, bits, samples);
    if (frames < 0 || frameSize * static_cast<uint64_t>(frames) > imageSize) {
      Log(2, u"DicomJpeg2kEncode", u"ERROR! Image size don't fit to the Size in Param.");
      return false;
    }
    for (int32_t f = 0; f < frames; ++f) {
      const uint8_t* frame = image + f * frameSize;
      uint64_t capacity = frameSize;
      bool encoded = false;
      for (int attempt = 0; attempt < kEncodeAttempts && !encoded && capacity <= UINT32_MAX; ++attempt) {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
        uint32_t length = static_cast<uint32_t>(capacity);
        if (DicomJpeg2kEncodeFrame(frame, static_cast<uint32_t>(frameSize), rows, columns, bits, samples,
                                   buffer.get(), length, quality, isSigned)) {
          // The frame is encoded into room for the whole native frame; the fragment keeps only
          // what it holds, or a large multi-frame object would keep its native size in fragments.
          if (length < capacity) {
            std::unique_ptr<uint8_t[]> exact(new uint8_t[length]);
            std::memcpy(exact.get(), buffer.get(), length);
            buffer = std::move(exact);
          }
          out.emplace_back(buffer.release(), length);
          encoded = true;
        } else {
          capacity = NextCapacity(capacity);
        }
      }
      // A frame that cannot be encoded fails the whole image: a fragment list with a frame
      // missing would shift every later frame.
      if (!encoded) throw std::runtime_error("JPEG 2000 frame " + std::to_string(f) + " could not be encoded");
    }
    return true;
  } catch (const std::exception& e) {
    LogException(e, __FILE__, __LINE__);
  } catch (...) {
    Log(2, u"DicomJpeg2kEncode", u"Memory operation error!");
  }
  for (size_t i = firstNew; i < out.size(); ++i) delete[] out[i].first;
  out.resize(firstNew);
  return false;
}

bool DicomJpeg2kDecode(uint8_t* out, uint32_t outSize, const DicomFragmentList& fragments, int32_t rows,
                       int32_t columns, int32_t bits, int32_t samples, int32_t frames) {
  try {
    const uint64_t frameSize = FrameSize(rows, columns, bits, samples);
    if (frames < 0 || frameSize * static_cast<uint64_t>(frames) > outSize) {
      Log(2, u"DicomJpeg2kDecode", u"ERROR! Image size don't fit to the Size in Param.");
      return false;
    }
    for (int32_t f = 0; f < frames; ++f) {
      if (static_cast<size_t>(f) >= fragments.size()) throw std::out_of_range("invalid LVector<T> subscript");
      if (!DicomJpeg2kDecodeFrame(out + f * frameSize, static_cast<uint32_t>(frameSize), fragments[f], rows, columns,
                                  samples))
        return false;
    }
    return true;
  } catch (const std::exception& e) {
    LogException(e, __FILE__, __LINE__);
  } catch (...) {
    Log(2, u"DicomJpeg2kDecode", u"Memory operation error!");
  }
  return false;
}
