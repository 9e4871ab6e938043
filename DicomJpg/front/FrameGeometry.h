// Frame sizes of the codec front ends, computed in 64 bits.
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

}  // namespace codec
