// The canvas's lazy selection of its graphics objects and its device-context image path.
#include <gtest/gtest.h>

#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"

namespace {

// Keeps a bitmap together with the canvas that it hands out. The pointer is good only while this
// bitmap lives and keeps its format, so tests set up the surface once and then draw.
struct Surface {
  LBitmap bitmap;
  LCanvas* canvas;
  Surface(uint32_t w = 40, uint32_t h = 30) {
    bitmap.SetPixelFormat(PixelFormat24bppRGB);
    bitmap.SetWidth(w);
    bitmap.SetHeight(h);
    // Comes last, since a bitmap without both sides would hand out the shared empty canvas.
    canvas = bitmap.GetCanvas();
  }
};

}  // namespace

TEST(LCanvas, BrushOfTheSameColourKeepsItsPatternAnotherColourRebuildsIt) {
  Surface s;
  LBrush& brush = s.canvas->Brush();
  s.canvas->Rectangle(LRect(0, 0, 5, 5));
  // The native brush is built by the first drawing that needs it, and the count then shows whether
  // later drawings reuse it.
  EXPECT_EQ(brush.NativeBuilds(), 1u);
  EXPECT_TRUE(s.canvas->Selected() & LCanvas::kSelBrush);
  // Setting the values the brush already has must not count as a change, so the next rectangle
  // draws with the same native brush.
  brush.SetColor(brush.GetColor());
  brush.SetOpacity(1.0f);
  s.canvas->Rectangle(LRect(0, 0, 5, 5));
  EXPECT_EQ(brush.NativeBuilds(), 1u);
  brush.SetColor(0x123456);
  EXPECT_FALSE(s.canvas->Selected() & LCanvas::kSelBrush) << "a change clears the selection";
  s.canvas->Rectangle(LRect(0, 0, 5, 5));
  // The colour change only cleared the selection; the second build happens here, in the drawing
  // that follows it.
  EXPECT_EQ(brush.NativeBuilds(), 2u);
}

TEST(LCanvas, FontNameComparedWithoutCaseAndTrailingSpaces) {
  Surface s;
  LFont& font = s.canvas->Font();
  EXPECT_EQ(font.GetName(), WideString(u"宋体"));
  font.SetName(u"Microsoft YaHei");
  // Measuring needs a selected font too, so this call builds it without drawing anything.
  s.canvas->TextExtent(u"x");
  const uint32_t builds = font.NativeBuilds();
  font.SetName(u"microsoft yahei ");
  font.SetName(u"MICROSOFT YAHEI");
  EXPECT_TRUE(s.canvas->Selected() & LCanvas::kSelFont);
  s.canvas->TextExtent(u"x");
  EXPECT_EQ(font.NativeBuilds(), builds);
  // A name that differs only in case or trailing spaces is ignored altogether, so the first
  // spelling stays.
  EXPECT_EQ(font.GetName(), WideString(u"Microsoft YaHei"));
  font.SetStyle(font.GetStyle());
  EXPECT_FALSE(s.canvas->Selected() & LCanvas::kSelFont) << "a style always renews the font";
}

TEST(LCanvas, TextCentredInARectangleAndExtents) {
  Surface s(200, 60);
  s.canvas->Font().SetSize(20);
  const LPoint extent = s.canvas->TextExtent(u"Hello");
  EXPECT_GT(extent.x, 20);
  EXPECT_GE(extent.y, 20);
  const LRect covered = s.canvas->DrawTextCenter(LRect(0, 0, 200, 60), u"Hello");
  // The free space is halved with integer division. An extent of 50 by 24 would give left 75 and
  // top 18, and so a box of 75, 18, 125, 42.
  EXPECT_EQ(covered, LRect((200 - extent.x) / 2, (60 - extent.y) / 2, (200 - extent.x) / 2 + extent.x, (60 - extent.y) / 2 + extent.y));
  EXPECT_EQ(s.canvas->DrawTextVCenter(LRect(7, 0, 200, 60), u"Hello").left, 7);
  // Only the rectangle's left top corner places the box; the text is wider than the 7 units given,
  // and the returned box still has its full extent.
  EXPECT_EQ(s.canvas->TextOutRect(LRect(3, 4, 10, 10), u"Hello"), LRect(3, 4, 3 + extent.x, 4 + extent.y));
  EXPECT_EQ(s.canvas->TextOutRect(LRect(3, 4, 10, 10), u""), LRect());
}

TEST(LCanvas, DeviceContextPathGivesTheDirectPathsPixels) {
  Surface picture(9, 7);
  picture.canvas->Pen().SetColor(0x0000FF);
  picture.canvas->Brush().SetColor(0x33CC66);
  picture.canvas->Rectangle(LRect(1, 1, 6, 5));
  LBitmap target;
  target.SetPixelFormat(PixelFormat24bppRGB);
  target.SetWidth(20);
  target.SetHeight(20);
  target.GetCanvas()->DrawImage(3, 4, &picture.bitmap, 1.0f);
  LDeviceContext dc(20, 20);
  {
    LCanvas canvas(&dc);
    canvas.DrawImage(3, 4, &picture.bitmap, 1.0f);
  }
  const uint8_t* rows = target.GetScan0();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const uint8_t* p = rows + y * target.GetStride() + x * 3;
      // The locked row stores blue, green, red. They are put together with red highest to match
      // GetPixel, whose top byte is masked off before the comparison.
      const uint32_t direct = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
      ASSERT_EQ(dc.GetPixel(x, y) & 0xFFFFFF, direct) << x << "," << y;
    }
}

TEST(LCanvas, StretchedDeviceContextCopyTakesTheNearestPixel) {
  Surface picture(2, 2);
  LCanvas* c = picture.canvas;
  c->Pen().SetStyle(-1);
  c->Brush().SetColor(0x0000FF);
  c->Rectangle(LRect(0, 0, 1, 1));  // red top-left, black elsewhere
  LDeviceContext dc(8, 8);
  {
    LCanvas canvas(&dc);
    // The empty source rectangle stands for the whole picture. Each of its 2 x 2 pixels then
    // covers a block of 4 x 4, so columns 0 to 3 come from source column 0 and columns 4 to 7 from
    // column 1.
    canvas.DrawImage(LRect(0, 0, 8, 8), &picture.bitmap, LRect(), 1.0f);
  }
  // Brush colours keep red in the lowest byte, whereas GetPixel returns it above green and blue,
  // so 0x0000FF comes back as 0xFFFF0000.
  EXPECT_EQ(dc.GetPixel(3, 3), 0xFFFF0000u);
  EXPECT_EQ(dc.GetPixel(4, 3), 0xFF000000u);
  EXPECT_EQ(dc.GetPixel(3, 4), 0xFF000000u);
}

TEST(LCanvas, HatchBrushDrawsItsColourOnBlackAndObserverSeesEachOperation) {
  // Declared before the surface, so it is destroyed after the canvas that holds a pointer to it.
  struct Counter : LCanvasObserver {
    int before = 0, after = 0;
    void AfterDraw(LCanvas*) override { ++after; }
    void BeforeDraw(LCanvas*) override { ++before; }
  } counter;
  Surface s(16, 16);
  s.canvas->SetObserver(&counter);
  s.canvas->Pen().SetStyle(-1);
  s.canvas->Brush().SetColor(0x00FF00);
  s.canvas->Brush().SetStyle(0);  // horizontal lines
  s.canvas->Rectangle(LRect(0, 0, 16, 16));
  s.canvas->TextExtent(u"no hooks");
  // Only the rectangle counts as an operation, with one call before and one after; measuring text
  // reaches neither hook.
  EXPECT_EQ(counter.before, 1);
  EXPECT_EQ(counter.after, 1);
  const uint8_t* rows = s.bitmap.GetScan0();
  const int32_t stride = s.bitmap.GetStride();
  EXPECT_EQ((std::vector<uint8_t>{rows[0], rows[1], rows[2]}), (std::vector<uint8_t>{0, 255, 0}));
  // Row 0 carries a hatch line and row 1 lies between two lines, where black is expected.
  EXPECT_EQ((std::vector<uint8_t>{rows[stride], rows[stride + 1], rows[stride + 2]}), (std::vector<uint8_t>{0, 0, 0}));
}
