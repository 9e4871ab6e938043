/*
 * Works on raw pixel buffers in memory: sizes them, reorders colour planes, looks up palettes,
 * trims samples to their stored bits and swaps bytes. Apart from ExpandPalette, which fills a
 * separate buffer, the changes are made in place. No state is kept between calls, and 16-bit
 * values are put together byte by byte as little-endian, whatever the host's order.
 */
#include "DicomSet/PixelTransforms.h"

#include <cstring>
#include <utility>
#include <vector>

namespace dicom::pixel {

uint64_t ImageBytes(int32_t frames, int32_t rows, int32_t columns, int32_t samples, uint32_t bytesPerSample) {
  if (frames <= 0 || rows <= 0 || columns <= 0 || samples <= 0) return 0;
  // The counts come from outside: a product beyond 64 bits counts as no usable size.
  uint64_t total = bytesPerSample;
  for (const int32_t factor : {frames, rows, columns, samples})
    if (__builtin_mul_overflow(total, static_cast<uint64_t>(factor), &total)) return 0;
  return total;
}

// Turns RRGGBB into RGBRGB frame by frame. Each frame is first copied to planes, since writing in
// place would overwrite samples not yet read. One scratch buffer serves all frames, as they have
// equal size.
bool InterleavePlanes(uint8_t* data, uint64_t size, int32_t frames, int32_t rows, int32_t columns, int32_t samples,
                      uint32_t bytesPerSample) {
  const uint64_t total = ImageBytes(frames, rows, columns, samples, bytesPerSample);
  if (!data || total == 0 || total > size) return false;
  const uint64_t pixels = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
  const uint64_t frameBytes = total / static_cast<uint64_t>(frames);
  std::vector<uint8_t> planes(frameBytes);
  for (int32_t f = 0; f < frames; ++f) {
    uint8_t* frame = data + static_cast<uint64_t>(f) * frameBytes;
    std::memcpy(planes.data(), frame, frameBytes);
    for (int32_t s = 0; s < samples; ++s) {
      const uint8_t* src = planes.data() + static_cast<uint64_t>(s) * pixels * bytesPerSample;
      uint8_t* dst = frame + static_cast<uint64_t>(s) * bytesPerSample;
      const uint64_t stride = static_cast<uint64_t>(samples) * bytesPerSample;
      for (uint64_t i = 0; i < pixels; ++i, src += bytesPerSample, dst += stride) std::memcpy(dst, src, bytesPerSample);
    }
  }
  return true;
}

namespace {

// A 16-bit descriptor field cannot hold 65536, so DICOM writes that count as 0.
uint32_t EntryCount(const PaletteTable& t) { return t.entries == 0 ? 65536u : t.entries; }

// Entries take two bytes each, so 256 entries need at least 512 bytes. Lookup relies on this check
// and does none of its own.
bool Usable(const PaletteTable& t) { return t.data && static_cast<uint64_t>(EntryCount(t)) * 2 <= t.length; }

uint8_t Lookup(const PaletteTable& t, uint32_t index) {
  // Indices outside the table take its nearest end. With firstMapped 10 and 256 entries, index 5
  // gives slot -5 and reads entry 0, index 300 gives slot 290 and reads entry 255. The 64-bit slot
  // keeps the subtraction from wrapping.
  const int64_t slot = static_cast<int64_t>(index) - t.firstMapped;
  const uint32_t last = EntryCount(t) - 1;
  const uint32_t i = slot < 0 ? 0 : slot > last ? last : static_cast<uint32_t>(slot);
  const uint32_t entry = t.data[2 * i] | (t.data[2 * i + 1] << 8);
  return static_cast<uint8_t>(t.bits > 8 ? entry >> 8 : entry);
}

}  // namespace

// Needs room for 3 * count bytes in rgb, which must not overlap indices: output grows faster than
// input is read.
bool ExpandPalette(const uint8_t* indices, uint64_t count, uint32_t indexBytes, const PaletteTable& red,
                   const PaletteTable& green, const PaletteTable& blue, uint8_t* rgb) {
  if (!indices || !rgb || !Usable(red) || !Usable(green) || !Usable(blue)) return false;
  for (uint64_t p = 0; p < count; ++p) {
    const uint32_t index = indexBytes == 2 ? indices[2 * p] | (indices[2 * p + 1] << 8) : indices[p];
    rgb[3 * p] = Lookup(red, index);
    rgb[3 * p + 1] = Lookup(green, index);
    rgb[3 * p + 2] = Lookup(blue, index);
  }
  return true;
}

void MaskToStoredBits(uint8_t* data, uint64_t length, int32_t bitsStored, bool isSigned) {
  if (!data || bitsStored < 9 || bitsStored > 15) return;
  // For 12 stored bits the mask is 0x0FFF and the sign bit 0x0800. The word 0x0801 becomes 0xF801
  // when signed and stays 0x0801 when unsigned.
  const uint16_t stored = static_cast<uint16_t>((1u << bitsStored) - 1);
  const uint16_t sign = static_cast<uint16_t>(1u << (bitsStored - 1));
  for (uint64_t i = 0; i + 1 < length; i += 2) {
    uint16_t word = static_cast<uint16_t>(data[i] | (data[i + 1] << 8)) & stored;
    if (isSigned && (word & sign)) word |= static_cast<uint16_t>(~stored);
    data[i] = static_cast<uint8_t>(word);
    data[i + 1] = static_cast<uint8_t>(word >> 8);
  }
}

void SwapWords(uint8_t* data, uint64_t length) {
  if (!data) return;
  for (uint64_t i = 0; i + 1 < length; i += 2) std::swap(data[i], data[i + 1]);
}

// Eight-bit samples held as OW still swap in pairs, because OW is a stream of 16-bit words;
// otherwise they give 0, which SwapUnits leaves untouched.
uint32_t ByteOrderUnit(int32_t bitsAllocated, bool heldAsOW) {
  if (bitsAllocated == 32) return 4;
  return bitsAllocated > 8 || heldAsOW ? 2 : 0;
}

void SwapUnits(uint8_t* data, uint64_t length, uint32_t unit) {
  if (!data) return;
  if (unit == 2) return SwapWords(data, length);
  if (unit != 4) return;
  for (uint64_t i = 0; i + 3 < length; i += 4) {
    std::swap(data[i], data[i + 3]);
    std::swap(data[i + 1], data[i + 2]);
  }
}

}  // namespace dicom::pixel
