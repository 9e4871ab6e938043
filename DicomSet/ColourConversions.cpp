#include "DicomSet/ColourConversions.h"

#include <algorithm>
#include <optional>

#include "DicomSet/PixelTransforms.h"

namespace dicom {
namespace {

// a x b x c, or nothing when the product does not fit 64 bits (no buffer could hold it).
std::optional<uint64_t> PixelCount(uint32_t a, uint32_t b, uint32_t c) {
  uint64_t n = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(a) * b, c, &n)) return std::nullopt;
  return n;
}

// True when n pixels of samples bytes each fit in size bytes.
bool Fits(std::optional<uint64_t> n, uint64_t samples, uint64_t size) { return n && *n <= size / samples; }

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(static_cast<int32_t>(v), 0, 255)); }

// A lookup table as the palette expander sees it: every entry's first byte is its 8-bit value.
pixel::PaletteTable Table(std::span<const uint16_t> entries) {
  pixel::PaletteTable t;
  t.entries = static_cast<uint32_t>(entries.size());
  t.firstMapped = 0;
  t.bits = 8;
  t.data = reinterpret_cast<const uint8_t*>(entries.data());
  t.length = static_cast<uint32_t>(entries.size_bytes());
  return t;
}

}  // namespace

bool YbrToRgb(std::span<uint8_t> buffer, uint32_t a, uint32_t b, uint32_t c) {
  const auto n = PixelCount(a, b, c);
  if (!Fits(n, 3, buffer.size())) return false;
  for (uint8_t* p = buffer.data(); p != buffer.data() + 3 * *n; p += 3) {
    const float y = static_cast<float>((p[0] - 16) * 1.164 + 0.5);
    const int32_t cb = p[1] - 128, cr = p[2] - 128;
    p[0] = Clamp(cr * 1.596 + y);
    p[1] = Clamp(y - cr * 0.813 - cb * 0.392);
    p[2] = Clamp(cb * 2.017 + y);
  }
  return true;
}

bool PlanarToInterleaved(std::span<uint8_t> destination, std::span<const uint8_t> source, uint32_t a, uint32_t b,
                         uint32_t c) {
  // Not pixel::InterleavePlanes: that one works in place through a scratch copy of each frame,
  // which a separate destination does not need.
  const auto n = PixelCount(a, b, c);
  if (!Fits(n, 3, destination.size()) || !Fits(n, 3, source.size())) return false;
  for (uint64_t i = 0; i < *n; ++i) {
    destination[3 * i] = source[i];
    destination[3 * i + 1] = source[*n + i];
    destination[3 * i + 2] = source[2 * *n + i];
  }
  return true;
}

bool PaletteToRgb(std::span<uint8_t> destination, std::span<const uint8_t> indices, uint32_t a, uint32_t b, uint32_t c,
                  std::span<const uint16_t> red, std::span<const uint16_t> green, std::span<const uint16_t> blue) {
  const auto n = PixelCount(a, b, c);
  if (!Fits(n, 3, destination.size()) || !Fits(n, 1, indices.size())) return false;
  return pixel::ExpandPalette(indices.data(), *n, 1, Table(red), Table(green), Table(blue), destination.data());
}

}  // namespace dicom
