// Frame sizes of the codec front ends, computed in 64 bits, and the widening of narrow samples.
#pragma once

#include <cstdint>

namespace codec {

inline uint32_t BytesPerSample(int32_t bits) { return bits > 8 ? 2u : 1u; }

// Bytes of one frame, 0 when a dimension is not positive.
inline uint64_t FrameBytes(int32_t rows, int32_t columns, uint32_t bytesPerSample, int32_t samples) {
  if (rows <= 0 || columns <= 0 || samples <= 0) return 0;
  return uint64_t{bytesPerSample} * static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns) *
         static_cast<uint64_t>(samples);
}

// Widens count one-byte samples at the start of frame into little-endian 16-bit words in place
// (high byte 0): a code-stream of 8-bit samples decoded into an image whose samples are words.
// Works from the last sample back, so no sample is overwritten before it is read.
inline void WidenInPlace(uint8_t* frame, uint64_t count) {
  for (uint64_t i = count; i-- > 0;) {
    frame[2 * i] = frame[i];
    frame[2 * i + 1] = 0;
  }
}

}  // namespace codec
