#include <gtest/gtest.h>

#include <vector>

#include "DicomSet/PixelTransforms.h"

namespace {

using namespace dicom::pixel;

// Planar colour is per frame: two frames of 2 pixels, each frame's R, G, B planes in turn.
TEST(PixelTransforms, InterleavePlanesFrameByFrame) {
  std::vector<uint8_t> data = {1, 2, 10, 20, 100, 200, 3, 4, 30, 40, 130, 140};
  ASSERT_TRUE(InterleavePlanes(data.data(), data.size(), 2, 1, 2, 3, 1));
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 10, 100, 2, 20, 200, 3, 30, 130, 4, 40, 140}));
  // 16-bit samples move as whole words.
  std::vector<uint8_t> words = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
  ASSERT_TRUE(InterleavePlanes(words.data(), words.size(), 1, 1, 2, 3, 2));
  EXPECT_EQ(words, (std::vector<uint8_t>{1, 0, 3, 0, 5, 0, 2, 0, 4, 0, 6, 0}));
  EXPECT_FALSE(InterleavePlanes(words.data(), words.size() - 1, 1, 1, 2, 3, 2));
  EXPECT_FALSE(InterleavePlanes(words.data(), words.size(), 0, 1, 2, 3, 2));
}

TEST(PixelTransforms, ImageBytesRefusesCountsBeyondSixtyFourBits) {
  EXPECT_EQ(ImageBytes(200, 512, 512, 1, 2), 104857600u);
  EXPECT_EQ(ImageBytes(0, 512, 512, 1, 2), 0u);
  EXPECT_EQ(ImageBytes(2147483647, 2147483647, 2147483647, 3, 2), 0u);
}

TEST(PixelTransforms, PaletteByDescriptor) {
  // Three 16-bit entries mapped from index 1; 8-bit entries in the blue table.
  const std::vector<uint8_t> red = {0x00, 0x10, 0x00, 0x80, 0x00, 0xFF};
  const std::vector<uint8_t> green = {0x00, 0x20, 0x00, 0x40, 0x00, 0x60};
  const std::vector<uint8_t> blue = {7, 0, 8, 0, 9, 0};
  const PaletteTable r{3, 1, 16, red.data(), 6}, g{3, 1, 16, green.data(), 6}, b{3, 1, 8, blue.data(), 6};
  const std::vector<uint8_t> indices = {0, 1, 2, 3, 200};
  std::vector<uint8_t> rgb(15);
  ASSERT_TRUE(ExpandPalette(indices.data(), indices.size(), 1, r, g, b, rgb.data()));
  EXPECT_EQ(rgb, (std::vector<uint8_t>{0x10, 0x20, 7, 0x10, 0x20, 7, 0x80, 0x40, 8, 0xFF, 0x60, 9, 0xFF, 0x60, 9}));
  const std::vector<uint8_t> wide = {2, 0, 0, 1};  // 16-bit indices 2 and 256
  ASSERT_TRUE(ExpandPalette(wide.data(), 2, 2, r, g, b, rgb.data()));
  EXPECT_EQ(rgb[0], 0x80);
  EXPECT_EQ(rgb[3], 0xFF);
  // A table with less data than its descriptor says is refused.
  const PaletteTable shortRed{4, 0, 16, red.data(), 6};
  EXPECT_FALSE(ExpandPalette(indices.data(), indices.size(), 1, shortRed, g, b, rgb.data()));
}

TEST(PixelTransforms, MaskToStoredBits) {
  struct Case {
    int bitsStored;
    bool isSigned;
    uint16_t in, out;
  } cases[] = {
      {12, false, 5000, 5000 & 0x0FFF}, {12, false, 4095, 4095}, {12, false, 0xFFFF, 0x0FFF}, {12, false, 0xF123, 0x0123},
      {12, true, 0xF7FF, 0x07FF},  // +2047 under garbage high bits
      {12, true, 0x0800, 0xF800},  // -2048 stored without its sign extension
      {12, true, 0xFFFF, 0xFFFF},  {16, false, 5000, 5000}, {8, false, 300, 300},
  };
  for (const auto& c : cases) {
    uint8_t word[2] = {static_cast<uint8_t>(c.in), static_cast<uint8_t>(c.in >> 8)};
    MaskToStoredBits(word, 2, c.bitsStored, c.isSigned);
    EXPECT_EQ(word[0] | word[1] << 8, c.out) << c.bitsStored << " " << c.isSigned << " " << c.in;
  }
}

TEST(PixelTransforms, SwapWords) {
  std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  SwapWords(data.data(), data.size());
  EXPECT_EQ(data, (std::vector<uint8_t>{2, 1, 4, 3, 5}));
}

}  // namespace
