// In-place and copying colour conversions of 8-bit pixel buffers: video-range YCbCr to RGB, three
// colour planes to pixel order, and palette indices to RGB. The three factors a, b and c multiply
// to the pixel count (columns, rows and frames in any order). Each returns false, touching
// nothing, when a buffer is smaller than that count needs; a count of 0 changes nothing.
#pragma once

#include <cstdint>
#include <span>

namespace dicom {

// Replaces each interleaved (Y, Cb, Cr) triple by (R, G, B): y = (Y - 16) x 1.164 + 0.5 in
// single precision, R = y + 1.596 (Cr - 128), G = y - 0.813 (Cr - 128) - 0.392 (Cb - 128),
// B = y + 2.017 (Cb - 128), each truncated toward zero and held to 0..255.
[[nodiscard]] bool YbrToRgb(std::span<uint8_t> buffer, uint32_t a, uint32_t b, uint32_t c);

// Interleaves n pixels held as three planes of n samples: destination[3i + k] = source[k n + i].
// The buffers must not overlap.
[[nodiscard]] bool PlanarToInterleaved(std::span<uint8_t> destination, std::span<const uint8_t> source, uint32_t a,
                                       uint32_t b, uint32_t c);

// Expands n 8-bit palette indices to RGB: each sample is the first byte in memory of the index's
// 16-bit entry in the red, green or blue table. An index beyond a table takes its last entry; an
// empty table is refused.
[[nodiscard]] bool PaletteToRgb(std::span<uint8_t> destination, std::span<const uint8_t> indices, uint32_t a,
                                uint32_t b, uint32_t c, std::span<const uint16_t> red, std::span<const uint16_t> green,
                                std::span<const uint16_t> blue);

}  // namespace dicom
