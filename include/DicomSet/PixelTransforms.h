// Conversions of native pixel data made before encoding: colour planes to pixel order, palette
// indices to RGB, the mask of MONOCHROME2 samples to their stored bits, and byte swaps. They
// work on buffers and numbers only, so a data set hands them its Pixel Data bytes.
#pragma once

#include <cstdint>

namespace dicom::pixel {

// Bytes of frames x rows x columns x samples samples of bytesPerSample bytes; 0 when a count is
// not positive or the product does not fit 64 bits.
uint64_t ImageBytes(int32_t frames, int32_t rows, int32_t columns, int32_t samples, uint32_t bytesPerSample);

// Rewrites colour-by-plane frames (each frame: samples planes of rows x columns samples) as
// colour-by-pixel frames, frame by frame. False, with data unchanged, when size is below the
// frames' bytes.
bool InterleavePlanes(uint8_t* data, uint64_t size, int32_t frames, int32_t rows, int32_t columns, int32_t samples,
                      uint32_t bytesPerSample);

// One Palette Color Lookup Table: its descriptor (entries, first mapped index, bits per entry)
// and its data, 16-bit little-endian words.
struct PaletteTable {
  uint32_t entries = 0;  // 0 in the descriptor means 65536
  int32_t firstMapped = 0;
  uint32_t bits = 16;
  const uint8_t* data = nullptr;
  uint32_t length = 0;  // bytes of data
};

// Expands count palette indices (8-bit, or little-endian 16-bit words when indexBytes is 2) into
// count RGB pixels of 8-bit samples. An index below the first mapped value takes the first entry,
// one beyond the table the last one; 16-bit entries give their high byte. False when a table has
// no entries or less data than its descriptor says.
bool ExpandPalette(const uint8_t* indices, uint64_t count, uint32_t indexBytes, const PaletteTable& red,
                   const PaletteTable& green, const PaletteTable& blue, uint8_t* rgb);

// Keeps only the stored bits of every little-endian 16-bit sample: the bits above bitsStored are
// not part of the value (overlays, garbage), so an encoder must see the value those bits leave.
// Unsigned samples are masked, signed ones sign-extended from their top stored bit; bitsStored
// outside 9..15 leaves the data as it is.
void MaskToStoredBits(uint8_t* data, uint64_t length, int32_t bitsStored, bool isSigned);

// Swaps the two bytes of every 16-bit word (a trailing odd byte stays).
void SwapWords(uint8_t* data, uint64_t length);

// The unit whose bytes a change of byte order reverses in native Pixel Data: 4 for 32-bit
// samples, 2 for 16-bit samples and for any data held as OW (8-bit samples in OW travel as
// words), 0 when nothing is swapped (8-bit or 1-bit samples held as OB).
uint32_t ByteOrderUnit(int32_t bitsAllocated, bool heldAsOW);

// Reverses the bytes of every whole unit of 2 or 4 bytes; other units, and trailing bytes that
// do not fill a unit, stay as they are.
void SwapUnits(uint8_t* data, uint64_t length, uint32_t unit);

}  // namespace dicom::pixel
