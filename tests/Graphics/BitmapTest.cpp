// Bitmaps: blank images, 24-bit locked rows, grey values, the DIB copy and failed loads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"
#include "Graphics/DibStream.h"
#include "SysUtils/MemoryStream.h"

namespace {

// The two numbers come to 67,108,864 and 16,777,216.
constexpr LPictureCap kCap{uint64_t{64} << 20, uint64_t{1} << 24};

// A 24-bit bitmap whose pixels are the given blue, green, red triples, rows from the top.
void Fill24(LBitmap& bitmap, uint32_t width, uint32_t height, const std::vector<std::array<uint8_t, 3>>& bgr) {
  // The format goes first because the image is created in the format current at that time, which
  // is 32-bit ARGB unless changed. No image exists until both sides are set.
  bitmap.SetPixelFormat(PixelFormat24bppRGB);
  bitmap.SetWidth(width);
  bitmap.SetHeight(height);
  uint8_t* scan0 = bitmap.GetScan0();
  const int32_t stride = bitmap.GetStride();
  // Pixel i lies in row i / width and column i % width. With width 3 and stride 12, pixel 4 starts
  // at 1 * 12 + 1 * 3 = byte 15; the padding at the end of a row is not written.
  for (uint32_t i = 0; i < bgr.size(); ++i) std::memcpy(scan0 + (i / width) * stride + (i % width) * 3, bgr[i].data(), 3);
  bitmap.UnlockBits();
}

}  // namespace

TEST(LBitmap, GreyValuesTruncateTheWeightedSumInItsOrder) {
  LBitmap bitmap;
  // Red, green, blue / white, (1,1,1), (2,2,2).
  Fill24(bitmap, 3, 2, {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}, {1, 1, 1}, {2, 2, 2}});
  LMemoryStream grey;
  bitmap.GetGrayData(grey);
  // One byte for each of the 3 x 2 pixels, with no padding between rows.
  ASSERT_EQ(grey.GetSize(), 6u);
  const std::vector<uint8_t> bytes(grey.Memory(), grey.Memory() + 6);
  // Truncation shows in the last two values: the sums for (1,1,1) and (2,2,2) fall just short of 1
  // and 2 and give 0 and 1, while white still reaches 255. Rounding, or adding the terms in
  // another order, can change these bytes.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{76, 150, 28, 255, 0, 1}));
}

TEST(LBitmap, LockedRowsAre24BitPaddedToFourBytes) {
  LBitmap bitmap;
  Fill24(bitmap, 3, 2, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}});
  // Three pixels take 9 bytes, and the next multiple of four is 12.
  EXPECT_EQ(bitmap.GetStride(), 12);
  const uint8_t* row1 = bitmap.GetScan0() + 12;
  EXPECT_EQ(std::vector<uint8_t>(row1, row1 + 9), (std::vector<uint8_t>{10, 11, 12, 13, 14, 15, 16, 17, 18}));
  EXPECT_TRUE(bitmap.IsLocked());
  // Row pointers belong to the lock, so row1 is read before this call and not used after it.
  bitmap.GetCanvas();
  EXPECT_FALSE(bitmap.IsLocked()) << "handing out the canvas unlocks";
}

TEST(LBitmap, DibCopyIsBottomUpWithItsHeader) {
  LBitmap bitmap;
  Fill24(bitmap, 3, 2, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}});
  LDibStream dib;
  bitmap.CopyToDib(dib);
  ASSERT_NE(dib.Header(), nullptr);
  // The header plus two padded rows of 12 bytes, 64 bytes in all.
  EXPECT_EQ(dib.GetSize(), 40u + 2 * 12);
  EXPECT_EQ(dib.Header()->size, 40u);
  EXPECT_EQ(dib.Header()->width, 3);
  EXPECT_EQ(dib.Header()->height, 2);
  EXPECT_EQ(dib.Header()->bitCount, 24);
  EXPECT_EQ(std::vector<uint8_t>(dib.Rows(), dib.Rows() + 3), (std::vector<uint8_t>{10, 11, 12})) << "last row first";
  EXPECT_FALSE(bitmap.IsLocked());
}

TEST(LBitmap, DibStreamPalettesAndMasks) {
  LDibStream dib;
  dib.SetKind(0);
  dib.SetWidth(5);
  dib.SetHeight(1);
  // The palette has 256 entries of four bytes, 1024 in all, and the row of five one-byte pixels is
  // padded to 8, which gives 1072.
  EXPECT_EQ(dib.GetSize(), 40u + 1024 + 8);
  // Entry 200 starts at byte 800, and its first byte equals its index, as in a grey ramp.
  EXPECT_EQ(dib.Palette()[4 * 200], 200);
  dib.SetKind(2);
  uint32_t masks[3];
  // In this kind the three colour masks stand where the palette would begin. 0xF800 covers the top
  // five of 16 bits, and compression 3 in the header announces such masks.
  std::memcpy(masks, dib.Palette(), 12);
  EXPECT_EQ(masks[0], 0xF800u);
  EXPECT_EQ(dib.Header()->compression, 3u);
}

TEST(LBitmap, BlankImageInTheCurrentFormat) {
  LBitmap bitmap;
  bitmap.SetWidth(100);
  // One side alone creates no image; the second one does, whichever value it completes.
  EXPECT_TRUE(bitmap.IsEmpty());
  bitmap.SetHeight(50);
  ASSERT_FALSE(bitmap.IsEmpty());
  EXPECT_EQ(bitmap.GetWidth(), 100u);
  EXPECT_EQ(bitmap.GetHeight(), 50u);
  EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat32bppARGB);
  EXPECT_EQ(bitmap.GetStride(), 400);
}

TEST(LBitmap, PixelFormatChangeKeepsThePictureAndRenewsTheCanvas) {
  LBitmap bitmap;
  bitmap.SetWidth(4);
  bitmap.SetHeight(4);
  LCanvas* before = bitmap.GetCanvas();
  before->Pen().SetStyle(-1);
  before->Brush().SetColor(0x00FF00);
  before->Rectangle(LRect(0, 0, 4, 4));
  bitmap.SetPixelFormat(PixelFormat24bppRGB);
  EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat24bppRGB);
  const uint8_t* p = bitmap.GetScan0();
  // Green has the same bytes in blue-green-red and red-green-blue order, so this proves that the
  // picture survived the change, not the channel order.
  EXPECT_EQ((std::vector<uint8_t>{p[0], p[1], p[2]}), (std::vector<uint8_t>{0, 255, 0}));
  // Fetched again because the format change renews the canvas; the pointer in before is not used
  // past that point.
  LCanvas* after = bitmap.GetCanvas();
  EXPECT_TRUE(after->HasGraphics());
}

TEST(LBitmap, StreamsThatDoNotDecodeLeaveAnEmptyBitmap) {
  LBitmap bitmap;
  LMemoryStream empty;
  EXPECT_FALSE(bitmap.LoadFromStream(empty, kCap));
  EXPECT_TRUE(bitmap.IsEmpty());
  LMemoryStream garbage;
  garbage.Write("not a picture at all");
  EXPECT_FALSE(bitmap.LoadFromStream(garbage, kCap));
  EXPECT_EQ(bitmap.GetWidth(), 0u);
  // A file that does not decode: true, and a 0 by 0 bitmap.
  EXPECT_TRUE(bitmap.LoadFromFile(u"/nonexistent/picture.png", kCap));
  // As the call returned true, only the size tells a caller of LoadFromFile that nothing was
  // decoded. LoadFromStream reports the same failure by returning false.
  EXPECT_EQ(bitmap.GetWidth(), 0u);
  EXPECT_EQ(bitmap.GetHeight(), 0u);
}

TEST(LBitmap, EmptyBitmapHandsOutTheEmptyCanvas) {
  LBitmap bitmap;
  LCanvas* canvas = bitmap.GetCanvas();
  EXPECT_EQ(canvas, &LCanvas::Empty());
  EXPECT_FALSE(canvas->HasGraphics());
  // Drawing and measuring without graphics must do nothing and return zero values, so that callers
  // can use the canvas of an empty bitmap without a check of their own.
  canvas->Rectangle(LRect(0, 0, 10, 10));
  EXPECT_EQ(canvas->DrawTextCenter(LRect(0, 0, 10, 10), u"text"), LRect());
  EXPECT_EQ(canvas->TextExtent(u"text"), LPoint());
  LMemoryStream grey;
  bitmap.GetGrayData(grey);
  EXPECT_EQ(grey.GetSize(), 0u);
}

TEST(LBitmap, PictureLargerThanTheLimitIsRefusedBeforeItsPixelsAreAllocated) {
  // A GIF that claims a 63244 x 16801 screen (over 4 GiB of pixels) in 78 bytes.
  const uint8_t gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0C, 0xF7, 0xA1, 0x41, 0xF3, 0x00, 0x00, 0x00, 0x00, 0x55, 0x55, 0x55, 0x55, 0x8D, 0x00, 0x00, 0x00, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x38, 0x2E, 0x34, 0x35, 0x34, 0x35, 0x35, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x09, 0x00, 0x1E, 0x01, 0x00, 0x3B};
  LMemoryStream stream;
  stream.Write(gif, sizeof(gif));
  LBitmap bitmap;
  // The claimed screen has about 1.06 billion pixels, far above both numbers in kCap, so the load
  // has to fail although the stream itself is tiny.
  EXPECT_FALSE(bitmap.LoadFromStream(stream, kCap));
  EXPECT_TRUE(bitmap.IsEmpty());
}
