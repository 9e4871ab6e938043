// Shared helpers of the DicomJpg unit tests: test frames, JPEG marker lookups and encoder output.
#pragma once

#include <cstdint>
#include <vector>

#include "DicomSet/FragmentList.h"

namespace jpgtest {

// An encoder's fragments, released with the test's scope.
struct Fragments {
  DicomFragmentList list;
  ~Fragments() { ReleaseFragments(list); }
};

// Ramp plus a little deterministic noise, every sample within [0, 2^bits).
inline std::vector<uint16_t> Pattern(size_t count, int bits, uint32_t seed = 1) {
  std::vector<uint16_t> v(count);
  const uint32_t top = (1u << bits) - 1;
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    const uint32_t ramp = static_cast<uint32_t>((i * 37) % (top + 1));
    v[i] = static_cast<uint16_t>((ramp + (state >> 24) % 9) & top);
  }
  return v;
}

inline std::vector<uint8_t> Bytes(const std::vector<uint16_t>& samples) {
  return std::vector<uint8_t>(samples.begin(), samples.end());
}

// Little-endian 16-bit words.
inline std::vector<uint8_t> Words(const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> out;
  for (uint16_t s : samples) {
    out.push_back(static_cast<uint8_t>(s));
    out.push_back(static_cast<uint8_t>(s >> 8));
  }
  return out;
}

// Offset of the first marker FF m in a JPEG stream (walking segments), or -1.
inline long FindMarker(const uint8_t* data, size_t length, uint8_t marker) {
  size_t i = 2;
  while (i + 4 <= length && data[i] == 0xFF) {
    if (data[i + 1] == marker) return static_cast<long>(i);
    if (data[i + 1] == 0xDA) return -1;
    i += 2 + (data[i + 2] << 8 | data[i + 3]);
  }
  return -1;
}

}  // namespace jpgtest
