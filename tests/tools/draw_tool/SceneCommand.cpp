// draw_tool scene NAME OUT.png: draws a named test scene through the drawing layer onto a white
// 24-bit bitmap and saves it; prints a JSON line with what the scene reports (covered rectangles).
//   rect          black outline, red fill at (10,10)-(30,25) on 60 x 40
//   outline-only  the same with a brush of style -1
//   fill-only     the same with a pen of style -1
//   opacity       a red fill of opacity 0.5 over the whole 20 x 20 image
//   dash          a dashed black line from (2,10) to (97,10) and a solid one from (2,30) to (97,40)
//   text-center   a text wider than its rectangle (40,10)-(60,30) centred in it, 16 px sans-serif
//   glyph-zhong   "中" in "Microsoft YaHei" at 32 px;  glyph-wen  "文" likewise
#include <cstdio>
#include <functional>
#include <map>

#include "Graphics/Canvas.h"
#include "PngOutput.h"
#include "ToolCommand.h"

namespace {

using Scene = std::function<std::string(LCanvas&)>;

std::string RectJson(const LRect& r) {
  char text[96];
  std::snprintf(text, sizeof(text), "[%d,%d,%d,%d]", r.left, r.top, r.right, r.bottom);
  return text;
}

void RedBoxOnBlack(LCanvas& canvas) {
  canvas.Pen().SetColor(0x000000);
  canvas.Brush().SetColor(0x0000FF);
  canvas.Rectangle(LRect(10, 10, 30, 25));
}

std::string Glyph(LCanvas& canvas, const char16_t* text) {
  canvas.Font().SetName(u"Microsoft YaHei");
  canvas.Font().SetSize(32);
  canvas.Brush().SetColor(0x000000);
  return RectJson(canvas.TextOutRect(LRect(4, 4, 60, 60), text));
}

const std::map<std::string, std::pair<LRect, Scene>>& Scenes() {
  static const std::map<std::string, std::pair<LRect, Scene>> scenes = {
      {"rect", {LRect(0, 0, 60, 40), [](LCanvas& c) { RedBoxOnBlack(c); return std::string("{}"); }}},
      {"outline-only", {LRect(0, 0, 60, 40), [](LCanvas& c) { c.Brush().SetStyle(LBrush::kNoFill); RedBoxOnBlack(c); return std::string("{}"); }}},
      {"fill-only", {LRect(0, 0, 60, 40), [](LCanvas& c) { c.Pen().SetStyle(-1); RedBoxOnBlack(c); return std::string("{}"); }}},
      {"opacity", {LRect(0, 0, 20, 20), [](LCanvas& c) {
         c.Pen().SetStyle(-1);
         c.Brush().SetColor(0x0000FF);
         c.Brush().SetOpacity(0.5f);
         c.Rectangle(LRect(0, 0, 20, 20));
         return std::string("{}");
       }}},
      {"dash", {LRect(0, 0, 100, 50), [](LCanvas& c) {
         c.Pen().SetColor(0x000000);
         c.Pen().SetStyle(1);
         c.Line(2, 10, 97, 10);
         c.Pen().SetSolid();
         c.Line(2, 30, 97, 40);
         return std::string("{}");
       }}},
      {"text-center", {LRect(0, 0, 100, 40), [](LCanvas& c) {
         c.Font().SetName(u"sans-serif");
         c.Font().SetSize(16);
         c.Brush().SetColor(0x000000);
         return "{\"covered\":" + RectJson(c.DrawTextCenter(LRect(40, 10, 60, 30), u"A much wider text")) + "}";
       }}},
      {"glyph-zhong", {LRect(0, 0, 64, 64), [](LCanvas& c) { return "{\"covered\":" + Glyph(c, u"中") + "}"; }}},
      {"glyph-wen", {LRect(0, 0, 64, 64), [](LCanvas& c) { return "{\"covered\":" + Glyph(c, u"文") + "}"; }}},
  };
  return scenes;
}

}  // namespace

static tool::ToolCommand scene("scene", "NAME OUT.png", [](const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  auto it = Scenes().find(args[0]);
  if (it == Scenes().end()) return 2;
  const LRect& size = it->second.first;
  LBitmap bitmap;
  bitmap.SetPixelFormat(PixelFormat24bppRGB);
  bitmap.SetWidth(static_cast<uint32_t>(size.right));
  bitmap.SetHeight(static_cast<uint32_t>(size.bottom));
  LCanvas& canvas = *bitmap.GetCanvas();
  // White ground, then the scene with the canvas's default pen and brush otherwise.
  canvas.Pen().SetStyle(-1);
  canvas.Brush().SetColor(0xFFFFFF);
  canvas.Rectangle(size);
  canvas.Pen().SetStyle(0);
  const std::string report = it->second.second(canvas);
  if (!SaveBitmapPng(bitmap, args[1])) return 1;
  tool::WriteStdout(report + "\n");
  return 0;
});
