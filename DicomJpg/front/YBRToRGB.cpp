// Full-range YCbCr to RGB with the IJG library's fixed-point arithmetic (16 fraction bits,
// rounded tables), so a frame converted here equals one the library converted while decoding.
#include <algorithm>
#include <cstdint>

#include "DicomJpg/DicomJpegCodec.h"

namespace {

constexpr int kScaleBits = 16;
constexpr int64_t kOneHalf = int64_t{1} << (kScaleBits - 1);
// Adding 0.5 before the cast rounds to nearest for non-negative x only, so Convert negates the
// result instead of passing a negative factor. Fix(1.40200) is 91881.
constexpr int64_t Fix(double x) { return static_cast<int64_t>(x * (int64_t{1} << kScaleBits) + 0.5); }

// Arithmetic right shift (what the library's RIGHT_SHIFT does; defined for negatives in C++20).
constexpr int64_t Shift(int64_t v) { return v >> kScaleBits; }

struct Pixel {
  int32_t r, g, b;
};

// Chroma is taken relative to center, and each channel is rounded by adding half before the shift.
// With y 100, cb 128, cr 228, center 128 and maxValue 255, x is 100 and z is 0, which gives r 240,
// g 29 and b 100.
Pixel Convert(int32_t y, int32_t cb, int32_t cr, int32_t center, int32_t maxValue) {
  const int64_t x = cr - center, z = cb - center;
  const int64_t r = y + Shift(Fix(1.40200) * x + kOneHalf);
  const int64_t g = y + Shift(-Fix(0.34414) * z + kOneHalf - Fix(0.71414) * x);
  const int64_t b = y + Shift(Fix(1.77200) * z + kOneHalf);
  auto clamp = [maxValue](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, maxValue)); };
  return {clamp(r), clamp(g), clamp(b)};
}

// A non-positive dimension gives zero, so the callers' loops do nothing. The factors are widened
// before multiplying, as the product may exceed 32 bits.
uint64_t PixelCount(int32_t columns, int32_t rows, int32_t frames) {
  if (columns <= 0 || rows <= 0 || frames <= 0) return 0;
  return static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows) * static_cast<uint64_t>(frames);
}

}  // namespace

// Converts interleaved three-byte pixels in place; the buffer must hold three bytes for every
// pixel of all frames.
void ConvertYBRToRGB(uint8_t* buffer, int32_t columns, int32_t rows, int32_t frames) {
  if (!buffer) return;
  const uint64_t pixels = PixelCount(columns, rows, frames);
  for (uint64_t i = 0; i < pixels; ++i, buffer += 3) {
    const Pixel p = Convert(buffer[0], buffer[1], buffer[2], 128, 255);
    buffer[0] = static_cast<uint8_t>(p.r);
    buffer[1] = static_cast<uint8_t>(p.g);
    buffer[2] = static_cast<uint8_t>(p.b);
  }
}

// Samples are little-endian 16-bit words, six bytes a pixel, converted in place. A precision
// outside 9 to 16 leaves the buffer unchanged. Precision 12 gives maxValue 4095 and center 2048.
void ConvertYBRToRGB16(uint8_t* buffer, int32_t columns, int32_t rows, int32_t frames, int32_t precision) {
  if (!buffer || precision < 9 || precision > 16) return;
  const int32_t maxValue = (1 << precision) - 1;
  const int32_t center = 1 << (precision - 1);
  const uint64_t pixels = PixelCount(columns, rows, frames);
  auto word = [](const uint8_t* p) { return static_cast<int32_t>(p[0] | (p[1] << 8)); };
  auto put = [](uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  };
  for (uint64_t i = 0; i < pixels; ++i, buffer += 6) {
    const Pixel p = Convert(word(buffer), word(buffer + 2), word(buffer + 4), center, maxValue);
    put(buffer, p.r);
    put(buffer + 2, p.g);
    put(buffer + 4, p.b);
  }
}
