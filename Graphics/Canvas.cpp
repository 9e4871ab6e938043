/*
 * Draws shapes, text and pictures with Cairo onto a bitmap, a given image surface or the pixels of
 * a device context, and notes drawn texts in the target's text record where there is one. Each
 * drawing call runs between Begin, which selects the tools and sets the clip, and End, which
 * undoes the clip and tells the observer. A changed tool loses its bit in selected_, and the next
 * Select asks for its native form again. All text goes through one layout, so TextExtent has to
 * fill it before DrawTextAt shows it. Without a target cr_ stays null and nothing is drawn.
 */
#include "Graphics/Canvas.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>

#include "Colors.h"
#include "Graphics/Bitmap.h"
#include "Graphics/DibStream.h"
#include "LibraryFontMap.h"
#include "SysUtils/Log.h"

namespace {

constexpr uint8_t kAllKinds = LCanvas::kSelFont | LCanvas::kSelStringFormat | LCanvas::kSelPen | LCanvas::kSelBrush |
                              LCanvas::kSelRegion;

// Swaps edges given in reverse: (9, 2, 4, 7) becomes (4, 2, 9, 7), so the widths and heights taken
// from the result are not negative.
LRect Normalised(const LRect& r) {
  return LRect(std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
               std::max(r.top, r.bottom));
}

// Strokes of odd width sit on pixel centres, so a one-pixel line covers exactly one pixel row.
double StrokeOffset(double width) { return static_cast<int32_t>(width) % 2 == 1 ? 0.5 : 0.0; }

}  // namespace

LCanvas::LCanvas() = default;

// The text record is borrowed from the bitmap, so the bitmap has to outlive the canvas. A null or
// empty bitmap leaves the canvas without a target.
LCanvas::LCanvas(LBitmap* bitmap) {
  if (bitmap && !bitmap->IsEmpty()) {
    Attach(bitmap->GetSurface());
    drawnTexts_ = &bitmap->DrawnTexts();
  }
}

LCanvas::LCanvas(cairo_surface_t* image) {
  if (image) Attach(image);
}

// Nothing is copied: Cairo writes straight into the context's pixels, which must stay valid as
// long as the canvas. The stride is counted in 32-bit words, hence the factor 4 for Cairo's bytes.
LCanvas::LCanvas(HDC dc) : dc_(dc) {
  if (!dc || dc->Width() <= 0 || dc->Height() <= 0) return;
  drawnTexts_ = &dc->DrawnTexts();
  // The context's pixels are xRGB words: Cairo's RGB24 layout, drawn on in place.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(dc->Pixels()),
                                                                 CAIRO_FORMAT_RGB24, dc->Width(), dc->Height(),
                                                                 dc->Stride() * 4);
  Attach(surface);
  cairo_surface_destroy(surface);  // the drawing context keeps it
}

LCanvas::~LCanvas() {
  if (layout_) g_object_unref(layout_);
  if (cr_) cairo_destroy(cr_);
}

// The shared canvas without a target. It is created on first use and not deleted, so references to
// it hold until the process ends.
LCanvas& LCanvas::Empty() {
  static LCanvas* const empty = new LCanvas();
  return *empty;
}

// Runs at most once per canvas, from a constructor. surface_ takes no reference of its own; the
// one cr_ holds keeps it alive.
void LCanvas::Attach(cairo_surface_t* surface) {
  surface_ = surface;
  cr_ = cairo_create(surface);
  PangoContext* context = pango_font_map_create_context(LibraryFontMap());
  pango_cairo_update_context(cr_, context);
  // Text is anti-aliased (the rendering hint of the canvas).
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  layout_ = pango_layout_new(context);
  // The layout holds its own reference to the context.
  g_object_unref(context);
}

// Clears the selection bit of the changed tool. The order of bits[] has to match the numbers
// GetKind returns, 0 for the pen to 4 for the region; other kinds are ignored.
void LCanvas::OnObjectChanged(LGraphicsObject* object) {
  static constexpr uint8_t bits[] = {kSelPen, kSelBrush, kSelFont, kSelStringFormat, kSelRegion};
  const int32_t kind = object->GetKind();
  if (kind >= 0 && kind <= 4) selected_ &= static_cast<uint8_t>(~bits[kind]);
}

void LCanvas::Select(uint8_t kinds) {
  // Only tools not yet selected are asked for: with the pen selected and pen and brush wanted,
  // just the brush bit is left.
  const uint8_t missing = kinds & static_cast<uint8_t>(~selected_);
  if (missing & kSelPen) pen_.Native();
  if (missing & kSelBrush) brush_.Native();
  if (missing & kSelFont) font_.Native();
  if (missing & kSelStringFormat) format_.Native();
  if (missing & kSelRegion) region_.Native();
  selected_ |= missing;
}

// A false result means that no state was saved and the observer heard nothing, so the caller must
// return without End. After true, End has to follow on each path, or the saved state and its clip
// stay in force.
bool LCanvas::Begin(uint8_t kinds) {
  if (!cr_) return false;
  // Comes before Select, so that changes the observer makes to the tools count for this very draw.
  if (observer_) observer_->BeforeDraw(this);
  Select(kinds);
  // Dashed pens draw without anti-aliasing, so every dash pixel is fully on or off.
  cairo_set_antialias(cr_, pen_.IsDashed() ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
  cairo_save(cr_);
  // No list means no clipping. The rectangles are gathered in one path and clipped once, which
  // gives their union; clipping after each one would leave only what they share. cairo_clip also
  // empties the path, so they do not end up in the next fill.
  if (const std::vector<LRect>* clip = region_.Native()) {
    for (const LRect& r : *clip) cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_clip(cr_);
  }
  return true;
}

void LCanvas::End() {
  // Takes back the clip, source, line width and dashes set since Begin, so the observer sees the
  // context without them.
  cairo_restore(cr_);
  if (observer_) observer_->AfterDraw(this);
}

// Reports only what the clip let through: an area from 5 to 20 under a clip from 0 to 10 counts as
// covered from 5 to 10.
void LCanvas::NoteCovered(const LRect& area) {
  if (!drawnTexts_) return;
  const std::vector<LRect>* clip = region_.Native();
  if (!clip) {
    drawnTexts_->Cover(area);
    return;
  }
  for (const LRect& r : *clip)
    drawnTexts_->Cover(LRect(std::max(r.left, area.left), std::max(r.top, area.top), std::min(r.right, area.right),
                             std::min(r.bottom, area.bottom)));
}

// Fill and outline use the same corners. For 2 to 6 the fill takes pixels 2 to 5, while a
// one-pixel pen runs along 2.5 and 6.5 and so marks pixels 2 and 6: the right and bottom lines lie
// just outside the fill.
void LCanvas::Rectangle(const LRect& rect) {
  if (!Begin(kSelPen | kSelBrush | kSelRegion)) return;
  const LRect r = Normalised(rect);
  if (cairo_pattern_t* fill = brush_.Native()) {
    cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_set_source(cr_, fill);
    cairo_fill(cr_);
    // A hatched or translucent fill does not count as hiding the texts beneath it.
    if (brush_.GetStyle() == LBrush::kSolid && brush_.GetOpacity() >= 1.0f) NoteCovered(r);
  }
  if (const LPen::Stroke* stroke = pen_.Native()) {
    const double offset = StrokeOffset(stroke->width);
    cairo_rectangle(cr_, r.left + offset, r.top + offset, r.right - r.left, r.bottom - r.top);
    cairo_set_source_rgba(cr_, stroke->red, stroke->green, stroke->blue, stroke->alpha);
    cairo_set_line_width(cr_, stroke->width);
    cairo_set_dash(cr_, stroke->dashes.data(), static_cast<int>(stroke->dashes.size()), 0);
    cairo_stroke(cr_);
  }
  End();
}

void LCanvas::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!Begin(kSelPen | kSelBrush | kSelRegion)) return;
  if (const LPen::Stroke* stroke = pen_.Native()) {
    const double offset = StrokeOffset(stroke->width);
    cairo_move_to(cr_, x1 + offset, y1 + offset);
    cairo_line_to(cr_, x2 + offset, y2 + offset);
    cairo_set_source_rgba(cr_, stroke->red, stroke->green, stroke->blue, stroke->alpha);
    cairo_set_line_width(cr_, stroke->width);
    cairo_set_dash(cr_, stroke->dashes.data(), static_cast<int>(stroke->dashes.size()), 0);
    cairo_stroke(cr_);
    // Cairo's error state sticks to the context, so a failure in an earlier call is logged here as
    // well.
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) Log(2, u"LCanvas::Line", u"Failed to draw line!");
  }
  End();
}

// Loads the text and the current font into the shared layout; the next call overwrites it, so the
// result must be used before then.
PangoLayout* LCanvas::LayoutFor(const WideString& text) {
  const std::string utf8 = text.ToUtf8();
  pango_layout_set_text(layout_, utf8.c_str(), static_cast<int>(utf8.size()));
  pango_layout_set_font_description(layout_, font_.Native());
  // Underline and strike-out are not part of a Pango font description, so they are added as
  // attributes over the whole text. The list is set even when empty, to replace that of the
  // previous text.
  PangoAttrList* attributes = pango_attr_list_new();
  if (font_.GetStyle() & LFont::kUnderline) pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (font_.GetStyle() & LFont::kStrikeOut) pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
  pango_layout_set_attributes(layout_, attributes);
  pango_attr_list_unref(attributes);
  pango_cairo_update_layout(cr_, layout_);
  return layout_;
}

// Selects the tools itself, so it also works outside Begin and End. The size is the logical box in
// pixels, not the ink of the glyphs, and the layout is left holding this text.
LPoint LCanvas::TextExtent(const WideString& text) {
  if (!cr_) return LPoint{};
  Select(kAllKinds);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(LayoutFor(text), nullptr, &logical);
  return LPoint{logical.width, logical.height};
}

// Shows whatever the layout holds; the text argument only goes into the record. TextExtent must
// therefore have run last with the same text. With alignment 1, x = 100 and a width of 41, the box
// runs from 80 to 121.
LRect LCanvas::DrawTextAt(int32_t x, int32_t y, const WideString& text, const LPoint& extent) {
  // A centred or far alignment places the text's box around or before the origin.
  const LStringFormat::Layout* format = format_.Native();
  if (format->alignment == 1) x -= extent.x / 2;
  if (format->alignment == 2) x -= extent.x;
  if (format->lineAlignment == 1) y -= extent.y / 2;
  if (format->lineAlignment == 2) y -= extent.y;
  // A brush without fill has no pattern, yet text is still drawn, in the brush's plain colour.
  if (cairo_pattern_t* fill = brush_.Native()) {
    cairo_set_source(cr_, fill);
  } else {
    const LRgba rgba = RgbaOf(brush_.GetColor(), brush_.GetOpacity());
    cairo_set_source_rgba(cr_, rgba.red, rgba.green, rgba.blue, rgba.alpha);
  }
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, layout_);
  const LRect covered(x, y, x + extent.x, y + extent.y);
  if (drawnTexts_) drawnTexts_->Add(covered, text);
  return covered;
}

void LCanvas::TextOut(int32_t x, int32_t y, const WideString& text) {
  if (text.empty() || !Begin(kAllKinds)) return;
  const LPoint extent = TextExtent(text);
  DrawTextAt(x, y, text, extent);
  End();
}

// Only the left top corner of the rectangle is used; the text is neither wrapped nor clipped to
// it.
LRect LCanvas::TextOutRect(const LRect& rect, const WideString& text) {
  if (text.empty() || !Begin(kAllKinds)) return LRect();
  const LPoint extent = TextExtent(text);
  const LRect covered = DrawTextAt(rect.left, rect.top, text, extent);
  End();
  return covered;
}

LRect LCanvas::DrawTextCenter(const LRect& rect, const WideString& text) {
  if (text.empty() || !Begin(kAllKinds)) return LRect();
  const LPoint extent = TextExtent(text);
  // Text wider than the rectangle sticks out on both sides: width 120 in 0 to 100 starts at -10.
  // The alignment of the string format is applied on top of this position.
  const int32_t x = rect.left + (rect.right - rect.left - extent.x) / 2;
  const int32_t y = rect.top + (rect.bottom - rect.top - extent.y) / 2;
  const LRect covered = DrawTextAt(x, y, text, extent);
  End();
  return covered;
}

LRect LCanvas::DrawTextVCenter(const LRect& rect, const WideString& text) {
  if (text.empty() || !Begin(kAllKinds)) return LRect();
  const LPoint extent = TextExtent(text);
  const LRect covered = DrawTextAt(rect.left, rect.top + (rect.bottom - rect.top - extent.y) / 2, text, extent);
  End();
  return covered;
}

bool LCanvas::DrawImageScaled(const LRect& destination, LBitmap* bitmap, const LRect& source, float opacity) {
  const double sw = source.right - source.left, sh = source.bottom - source.top;
  const double dw = destination.right - destination.left, dh = destination.bottom - destination.top;
  // An empty area is no failure, so the caller logs nothing. A negative destination size passes
  // and mirrors the picture.
  if (sw <= 0 || sh <= 0 || dw == 0 || dh == 0) return true;
  cairo_save(cr_);
  cairo_rectangle(cr_, destination.left, destination.top, dw, dh);
  cairo_clip(cr_);
  cairo_translate(cr_, destination.left, destination.top);
  cairo_scale(cr_, dw / sw, dh / sh);
  // The offset is in source units because the scale is already set. For source 10 to 20 onto 100
  // to 140 the scale is 4, and bitmap column 10 lands on 100. The clip above hides the rest of the
  // bitmap.
  cairo_set_source_surface(cr_, bitmap->GetSurface(), -source.left, -source.top);
  if (opacity == 1.0f)
    cairo_paint(cr_);
  else
    cairo_paint_with_alpha(cr_, opacity);
  cairo_restore(cr_);
  return cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
}

// StretchDIBits writes the pixels behind Cairo's back, hence the flush before it and the dirty
// mark after it. In a picture 100 rows high, source rows 10 to 30 start at row 70 from the bottom.
bool LCanvas::CopyThroughDib(const LRect& destination, LBitmap* bitmap, const LRect& source) {
  LDibStream& dib = dib_;
  bitmap->CopyToDib(dib);
  if (!dib.Header()) return false;
  cairo_surface_flush(surface_);
  // Rows of the bottom-up picture are counted from its bottom.
  const int32_t copied = StretchDIBits(dc_, destination.left, destination.top, destination.right - destination.left,
                                       destination.bottom - destination.top, source.left, dib.Height() - source.bottom,
                                       source.right - source.left, source.bottom - source.top, dib.Rows(), dib.Header(),
                                       DIB_RGB_COLORS, SRCCOPY);
  cairo_surface_mark_dirty(surface_);
  return copied != 0;
}

bool LCanvas::DrawImagePart(const LRect& destination, LBitmap* bitmap, const LRect& source, float opacity) {
  // At full opacity a device context takes the picture through the DIB copy; otherwise the image
  // is painted, with the opacity as alpha factor.
  const bool drawn = opacity == 1.0f && dc_ ? CopyThroughDib(destination, bitmap, source)
                                             : DrawImageScaled(destination, bitmap, source, opacity);
  if (drawn && drawnTexts_) {
    // The copy onto a context and a 24-bit picture leave nothing of what was beneath; the
    // picture's own texts come along either way.
    const bool opaque = opacity == 1.0f && (dc_ || bitmap->GetPixelFormat() == PixelFormat24bppRGB);
    // Has to come before CopyFrom, so that the texts arriving with the picture are not themselves
    // reported as covered.
    if (opaque) NoteCovered(destination);
    drawnTexts_->CopyFrom(bitmap->DrawnTexts(), source, destination);
  }
  return drawn;
}

void LCanvas::DrawImage(int32_t x, int32_t y, LBitmap* bitmap, float opacity) {
  if (!bitmap || bitmap->IsEmpty() || !Begin(kSelBrush | kSelRegion)) return;
  const int32_t w = static_cast<int32_t>(bitmap->GetWidth()), h = static_cast<int32_t>(bitmap->GetHeight());
  if (!DrawImagePart(LRect(x, y, x + w, y + h), bitmap, LRect(0, 0, w, h), opacity))
    Log(2, u"LCanvas::DrawImage", u"Failed to DrawImage!");
  End();
}

void LCanvas::DrawImage(const LRect& destination, LBitmap* bitmap, const LRect& source, float opacity) {
  if (!bitmap || bitmap->IsEmpty() || !Begin(kSelBrush | kSelRegion)) return;
  LRect from = source;
  // A source without width or height stands for the whole bitmap.
  if (from.right - from.left == 0 || from.bottom - from.top == 0)
    from = LRect(0, 0, static_cast<int32_t>(bitmap->GetWidth()), static_cast<int32_t>(bitmap->GetHeight()));
  if (!DrawImagePart(destination, bitmap, from, opacity))
    Log(2, u"LCanvas::DrawImage", opacity == 1.0f ? u"Failed to DrawImage3!" : u"Failed to DrawImage4!");
  End();
}

void LCanvas::DrawImage(const LRect& rect, LBitmap* bitmap, float opacity) {
  if (!bitmap || bitmap->IsEmpty() || rect.right - rect.left <= 0 || rect.bottom - rect.top <= 0) return;
  if (!Begin(kSelBrush | kSelRegion)) return;
  const int32_t w = static_cast<int32_t>(bitmap->GetWidth()), h = static_cast<int32_t>(bitmap->GetHeight());
  float scale = 0;
  const LRect fitted = LRect::AspectFit(rect, w, h, scale);
  if (!DrawImagePart(fitted, bitmap, LRect(0, 0, w, h), opacity))
    Log(2, u"LCanvas::DrawImage", opacity == 1.0f ? u"Failed to DrawImage1!" : u"Failed to DrawImage2!");
  End();
}
