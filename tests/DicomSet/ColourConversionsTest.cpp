#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "DicomSet/ColourConversions.h"

namespace {

using ByteVector = std::vector<uint8_t>;

// Expected values computed independently with numpy (y rounded through float32).
TEST(ColourConversions, YbrToRgbVectors) {
  struct Case {
    std::array<uint8_t, 3> ybr, rgb;
  } cases[] = {
      {{16, 128, 128}, {0, 0, 0}},         // black
      {{235, 128, 128}, {255, 255, 255}},  // white
      {{81, 90, 240}, {254, 0, 0}},        // red: G and B land just around zero
      {{128, 128, 128}, {130, 130, 130}},  // 130.868 is cut, not rounded
      {{20, 128, 128}, {5, 5, 5}},         // 5.156
      {{0, 0, 0}, {0, 136, 0}},            // below video range: negatives held at 0
      {{255, 255, 255}, {255, 125, 255}},  // above it: held at 255
      {{255, 0, 255}, {255, 225, 20}},
  };
  for (const auto& c : cases) {
    ByteVector pixel(c.ybr.begin(), c.ybr.end());
    ASSERT_TRUE(dicom::YbrToRgb(pixel, 1, 1, 1));
    EXPECT_EQ(pixel, ByteVector(c.rgb.begin(), c.rgb.end()))
        << int(c.ybr[0]) << "," << int(c.ybr[1]) << "," << int(c.ybr[2]);
  }
}

TEST(ColourConversions, YbrToRgbCountsEveryFactor) {
  // 2 x 1 x 2 pixels, then one pixel beyond the count that must stay YCbCr.
  ByteVector buffer = {16, 128, 128, 235, 128, 128, 81, 90, 240, 128, 128, 128, 235, 128, 128};
  ASSERT_TRUE(dicom::YbrToRgb(buffer, 2, 1, 2));
  EXPECT_EQ(buffer, (ByteVector{0, 0, 0, 255, 255, 255, 254, 0, 0, 130, 130, 130, 235, 128, 128}));
  // A zero factor converts nothing; a buffer too small for the count is left alone.
  const ByteVector before = buffer;
  EXPECT_TRUE(dicom::YbrToRgb(buffer, 5, 0, 3));
  EXPECT_FALSE(dicom::YbrToRgb(buffer, 6, 1, 1));
  EXPECT_FALSE(dicom::YbrToRgb(buffer, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF));
  EXPECT_EQ(buffer, before);
}

TEST(ColourConversions, PlanarToInterleaved) {
  const ByteVector planes = {1, 2, 10, 20, 100, 200};  // R R, G G, B B
  ByteVector out(6, 0xEE);
  ASSERT_TRUE(dicom::PlanarToInterleaved(out, planes, 2, 1, 1));
  EXPECT_EQ(out, (ByteVector{1, 10, 100, 2, 20, 200}));
  // The count is the product of the three factors: 1 x 2 x 2 pixels in one call.
  const ByteVector four = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ByteVector four_out(12);
  ASSERT_TRUE(dicom::PlanarToInterleaved(four_out, four, 1, 2, 2));
  EXPECT_EQ(four_out, (ByteVector{1, 5, 9, 2, 6, 10, 3, 7, 11, 4, 8, 12}));
  ByteVector untouched(6, 0xEE);
  EXPECT_FALSE(dicom::PlanarToInterleaved(untouched, planes, 3, 1, 1));  // source too short
  EXPECT_FALSE(dicom::PlanarToInterleaved(std::span<uint8_t>(untouched).first(5), planes, 2, 1, 1));
  EXPECT_TRUE(dicom::PlanarToInterleaved(untouched, planes, 0, 1, 1));
  EXPECT_EQ(untouched, ByteVector(6, 0xEE));
}

TEST(ColourConversions, PaletteToRgbTakesTheFirstByteOfEachEntry) {
  // Entries whose two bytes differ show which one is taken: the first in memory.
  std::vector<uint16_t> red(256), green(256), blue(256);
  for (int i = 0; i < 256; ++i) {
    red[i] = static_cast<uint16_t>(0xAB00 | i);
    green[i] = static_cast<uint16_t>(0xCD00 | (255 - i));
    blue[i] = static_cast<uint16_t>(0x1200 | (i / 2));
  }
  const ByteVector indices = {0, 7, 255, 128};
  ByteVector rgb(12, 0);
  ASSERT_TRUE(dicom::PaletteToRgb(rgb, indices, 2, 2, 1, red, green, blue));
  EXPECT_EQ(rgb, (ByteVector{0, 255, 0, 7, 248, 3, 255, 0, 127, 128, 127, 64}));
}

TEST(ColourConversions, PaletteToRgbBounds) {
  const std::vector<uint16_t> shortTable = {0x0010, 0x0020};  // two entries
  const std::vector<uint16_t> none;
  const ByteVector indices = {0, 1, 200};
  ByteVector rgb(9, 0xEE);
  // An index beyond a table reads its last entry, never past its end.
  ASSERT_TRUE(dicom::PaletteToRgb(rgb, indices, 3, 1, 1, shortTable, shortTable, shortTable));
  EXPECT_EQ(rgb, (ByteVector{0x10, 0x10, 0x10, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}));
  ByteVector untouched(9, 0xEE);
  EXPECT_FALSE(dicom::PaletteToRgb(untouched, indices, 3, 1, 1, shortTable, none, shortTable));
  EXPECT_FALSE(dicom::PaletteToRgb(untouched, indices, 4, 1, 1, shortTable, shortTable, shortTable));
  EXPECT_FALSE(dicom::PaletteToRgb(std::span<uint8_t>(untouched).first(8), indices, 3, 1, 1, shortTable, shortTable,
                                   shortTable));
  EXPECT_EQ(untouched, ByteVector(9, 0xEE));
}

}  // namespace
