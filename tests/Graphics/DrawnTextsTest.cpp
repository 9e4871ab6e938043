// The record of the texts drawn on a bitmap or a device context: a frame that repaints its
// background replaces it, fills that hide nothing keep it, and a picture copied onto a window's
// context carries the texts of its source to where their pixels went.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"
#include "SysUtils/DeviceContext.h"

namespace {

using Placed = std::vector<std::pair<LRect, std::u16string>>;

Placed PlacedTexts(const LDrawnTexts& record) {
  Placed placed;
  for (const LDrawnText& item : record.Items()) placed.emplace_back(item.box, item.text);
  return placed;
}

std::vector<std::u16string> Words(const LDrawnTexts& record) {
  std::vector<std::u16string> words;
  for (const LDrawnText& item : record.Items()) words.push_back(item.text);
  return words;
}

// A 24-bit back buffer as a view keeps one.
struct BackBuffer {
  LBitmap bitmap;
  LCanvas* canvas;
  BackBuffer(uint32_t width, uint32_t height) {
    bitmap.SetPixelFormat(PixelFormat24bppRGB);
    bitmap.SetWidth(width);
    bitmap.SetHeight(height);
    canvas = bitmap.GetCanvas();
    canvas->Font().SetName(u"Microsoft YaHei");
  }
  void Background(uint32_t color = 0xFFFFFF) {
    canvas->Brush().SetSolid();
    canvas->Brush().SetOpacity(1.0f);
    canvas->Brush().SetColor(color);
    canvas->Pen().SetColor(color);
    canvas->Rectangle(LRect(0, 0, static_cast<int32_t>(bitmap.GetWidth()), static_cast<int32_t>(bitmap.GetHeight())));
    canvas->Brush().SetColor(0x000000);
  }
};

}  // namespace

TEST(DrawnTexts, EachTextDrawingIsRecordedWhereItsBoxLies) {
  BackBuffer b(300, 120);
  b.Background();
  b.canvas->TextOut(10, 5, u"上传停滞");
  const LRect centred = b.canvas->DrawTextVCenter(LRect(20, 40, 200, 80), u"centred");
  const LRect atRect = b.canvas->TextOutRect(LRect(30, 90, 200, 110), u"at rect");
  const Placed placed = PlacedTexts(b.bitmap.DrawnTexts());
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].second, u"上传停滞");
  EXPECT_EQ(placed[0].first.left, 10);
  EXPECT_EQ(placed[0].first.top, 5);
  EXPECT_GT(placed[0].first.Width(), 0) << "the box has the text's extent";
  EXPECT_EQ(placed[1], std::make_pair(centred, std::u16string(u"centred")));
  EXPECT_GT(centred.top, 40) << "vertically centred, not at the rectangle's top";
  EXPECT_EQ(placed[2], std::make_pair(atRect, std::u16string(u"at rect")));
}

TEST(DrawnTexts, ANewFrameReplacesTheRecordAndFillsThatHideNothingKeepIt) {
  BackBuffer b(300, 120);
  b.Background();
  b.canvas->TextOut(10, 10, u"first frame");
  b.canvas->TextOut(10, 60, u"kept row");

  // A translucent bar over the text lets it show through; a fill over part of its box leaves the rest.
  b.canvas->Brush().SetOpacity(0.5f);
  b.canvas->Rectangle(LRect(0, 0, 300, 50));
  b.canvas->Brush().SetOpacity(1.0f);
  b.canvas->Rectangle(LRect(0, 0, 15, 50));
  EXPECT_EQ(Words(b.bitmap.DrawnTexts()), (std::vector<std::u16string>{u"first frame", u"kept row"}));

  // An opaque fill over a row removes its texts only.
  b.canvas->Rectangle(LRect(0, 0, 300, 50));
  EXPECT_EQ(Words(b.bitmap.DrawnTexts()), (std::vector<std::u16string>{u"kept row"}));

  // A redraw starts with the background, so the record holds the new frame alone.
  b.Background();
  b.canvas->TextOut(10, 10, u"second frame");
  EXPECT_EQ(Words(b.bitmap.DrawnTexts()), (std::vector<std::u16string>{u"second frame"}));

  b.bitmap.SetWidth(200);
  EXPECT_TRUE(b.bitmap.DrawnTexts().Items().empty()) << "a new image has nothing drawn on it";
}

TEST(DrawnTexts, ACopyOntoAWindowContextCarriesTheBackBuffersTexts) {
  BackBuffer b(200, 100);
  b.Background();
  b.canvas->TextOut(10, 20, u"row title");
  LDeviceContext dc(300, 200);
  {
    LCanvas window(&dc);
    window.Brush().SetColor(0x000000);
    window.TextOut(60, 30, u"stale");   // under the copy
    window.TextOut(10, 150, u"beside");  // outside it
    window.DrawImage(LRect(50, 20, 250, 120), &b.bitmap, LRect(0, 0, 200, 100), 1.0f);
  }
  Placed placed = PlacedTexts(dc.DrawnTexts());
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].second, u"beside");
  EXPECT_EQ(placed[1].second, u"row title");
  EXPECT_EQ(placed[1].first.left, 60) << "moved with the copy";
  EXPECT_EQ(placed[1].first.top, 40);
  EXPECT_EQ(placed[1].first.Width(), b.bitmap.DrawnTexts().Items()[0].box.Width());

  // The next frame of the back buffer reaches the window the same way, replacing the last one.
  b.Background();
  b.canvas->TextOut(10, 20, u"next frame");
  {
    LCanvas window(&dc);
    window.DrawImage(LRect(50, 20, 250, 120), &b.bitmap, LRect(0, 0, 200, 100), 1.0f);
  }
  EXPECT_EQ(Words(dc.DrawnTexts()), (std::vector<std::u16string>{u"beside", u"next frame"}));

  // A scaled copy of part of the picture places the texts of that part as it places the pixels.
  LDeviceContext small(100, 50);
  {
    LCanvas window(&small);
    window.DrawImage(LRect(0, 0, 100, 50), &b.bitmap, LRect(0, 0, 200, 100), 1.0f);
  }
  placed = PlacedTexts(small.DrawnTexts());
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].first.left, 5);
  EXPECT_EQ(placed[0].first.top, 10);

  dc.Resize(320, 200);
  EXPECT_TRUE(dc.DrawnTexts().Items().empty()) << "a resized context starts blank";
}
