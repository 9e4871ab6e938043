/*
 * Lays out a bottom-up bitmap in one memory block: header, then grey palette or colour masks, then
 * the rows. A change of width, height or kind rebuilds the block and zeroes the pixels, so
 * pointers taken before are no longer valid. While either dimension is not positive, the header
 * stays null.
 */
#include "Graphics/DibStream.h"

#include <cstring>

namespace {

constexpr int32_t kBitsPerPixel[] = {8, 16, 16, 24, 32};
constexpr uint32_t kBitFields = 3;

}  // namespace

int32_t LDibStream::BitsPerPixel() const { return kind_ >= 0 && kind_ <= 4 ? kBitsPerPixel[kind_] : 24; }

// Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, which gives 12 bytes.
int32_t LDibStream::RowSize() const { return (width_ * BitsPerPixel() + 31) / 32 * 4; }

void LDibStream::SetWidth(int32_t width) {
  if (width == width_ && header_) return;
  width_ = width;
  Rebuild();
}

void LDibStream::SetHeight(int32_t height) {
  if (height == height_ && header_) return;
  height_ = height;
  Rebuild();
}

void LDibStream::SetKind(int32_t kind) {
  if (kind == kind_ && header_) return;
  kind_ = kind;
  Rebuild();
}

void LDibStream::Rebuild() {
  header_ = nullptr;
  palette_ = nullptr;
  rows_ = nullptr;
  if (width_ <= 0 || height_ <= 0) return;
  const int32_t bits = BitsPerPixel();
  const bool masks = kind_ == 1 || kind_ == 2;
  // 40 bytes of header, plus 12 for masks or 1024 for a palette of 256 entries, so 8-bit rows
  // start at 1064.
  const uint64_t headerSize = 40 + (masks ? 12 : 0) + (bits <= 8 ? 4u << bits : 0);
  SetSize(headerSize + static_cast<uint64_t>(RowSize()) * static_cast<uint64_t>(height_));
  std::memset(Memory(), 0, GetSize());
  LBitmapInfoHeader header;
  header.width = width_;
  header.height = height_;  // positive: the rows run bottom-up
  header.bitCount = static_cast<uint16_t>(bits);
  header.compression = masks ? kBitFields : 0;
  std::memcpy(Memory(), &header, sizeof(header));
  uint8_t* after = Memory() + 40;
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) after[i * 4] = after[i * 4 + 1] = after[i * 4 + 2] = static_cast<uint8_t>(i);
  } else if (masks) {
    const uint32_t values[2][3] = {{0x7C00, 0x3E0, 0x1F}, {0xF800, 0x7E0, 0x1F}};
    std::memcpy(after, values[kind_ - 1], 12);
  }
  header_ = reinterpret_cast<LBitmapInfoHeader*>(Memory());
  palette_ = after;
  rows_ = Memory() + headerSize;
}
