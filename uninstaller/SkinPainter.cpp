/*
 * Paints a skin's control tree into the pixels of a device context, and writes such an image to a
 * PNG file. PaintSkin fits the image to the skin, wraps its pixels in a Cairo surface and walks
 * the tree from the root; each control draws its own background, images and text, then its
 * children, then its border. Both entry points share the same wrapping, which copies no pixels.
 */
#include "SkinPainter.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <string>

#include "SkinResources.h"
#include "SysUtils/Paths.h"

namespace {

// The skin's face first; the alias of the font configuration, then any face with the glyphs.
constexpr char kFallbackFaces[] = ", WenQuanYi Micro Hei, Noto Sans CJK SC, sans-serif";

void SetColour(cairo_t* cr, uint32_t argb) {
  // The kit draws "#00RRGGBB" text colours opaque: an alpha of 0 there means "not given".
  const double alpha = (argb >> 24) == 0 ? 1.0 : ((argb >> 24) & 0xFF) / 255.0;
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0, alpha);
}

void FillRect(cairo_t* cr, const LRect& r, uint32_t argb) {
  SetColour(cr, argb);
  cairo_rectangle(cr, r.left, r.top, RectWidth(r), RectHeight(r));
  cairo_fill(cr);
}

// Number 0 means no image, and a number without a colour draws nothing, so what was painted before
// stays visible.
void DrawImage(cairo_t* cr, const LRect& r, int32_t number) {
  uint32_t argb = 0;
  if (number != 0 && PlaceholderImageColour(number, argb)) FillRect(cr, r, argb);
}

void DrawText(cairo_t* cr, const LSkin& skin, const LSkinControl& c) {
  if (c.text.empty()) return;
  // An index outside the font list, such as the default -1, falls back to 12 pixels, not bold,
  // with an empty face name, which leaves the choice to the fallback faces.
  const LSkinFont font = c.font >= 0 && c.font < static_cast<int32_t>(skin.fonts.size()) ? skin.fonts[c.font] : LSkinFont{u"", 12, false};
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* description = pango_font_description_new();
  const std::string faces = std::string(font.face.ToUtf8()) + kFallbackFaces;
  pango_font_description_set_family(description, faces.c_str());
  // The absolute size is in Pango units of a pixel, so the skin's sizes do not depend on the
  // screen resolution.
  pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
  pango_font_description_set_weight(description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, description);
  const std::string text = c.text.ToUtf8();
  pango_layout_set_text(layout, text.c_str(), -1);
  const LRect area(c.rect.left + c.textPadding.left, c.rect.top + c.textPadding.top, c.rect.right - c.textPadding.right,
                   c.rect.bottom - c.textPadding.bottom);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  double x = area.left;
  if (c.align == u"center") x = area.left + (RectWidth(area) - width) / 2.0;
  if (c.align == u"right") x = area.right - width;
  const double y = area.top + (RectHeight(area) - height) / 2.0;
  // The clip keeps long text inside the control; save and restore confine it to this text, or
  // later controls would be cut off too.
  cairo_save(cr);
  cairo_rectangle(cr, c.rect.left, c.rect.top, RectWidth(c.rect), RectHeight(c.rect));
  cairo_clip(cr);
  SetColour(cr, c.textColour);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  pango_font_description_free(description);
  g_object_unref(layout);
}

// The order of the steps is the stacking order: children cover their parent's text, and the border
// is drawn last so that they cannot cover it.
void Paint(cairo_t* cr, const LSkin& skin, const LSkinControl& c) {
  if ((c.backColour >> 24) != 0) FillRect(cr, c.rect, c.backColour);
  DrawImage(cr, c.rect, c.backImage);
  if (c.kind == u"Button") DrawImage(cr, c.rect, c.normalImage);
  if (c.kind == u"Progress" && c.maximum > c.minimum) {
    const int32_t value = std::clamp(c.value, c.minimum, c.maximum);
    // Multiplies before dividing to keep the integer fraction: a bar 756 wide at 20 of 0 to 100
    // fills 15120 / 100 = 151 pixels. The test above rules out a division by zero.
    const int32_t filled = RectWidth(c.rect) * (value - c.minimum) / (c.maximum - c.minimum);
    DrawImage(cr, LRect(c.rect.left, c.rect.top, c.rect.left + filled, c.rect.bottom), c.foreImage);
  }
  DrawText(cr, skin, c);
  if (c.kind == u"TabLayout") {
    if (c.selected >= 0 && c.selected < static_cast<int32_t>(c.children.size())) Paint(cr, skin, *c.children[c.selected]);
  } else {
    for (const auto& child : c.children) Paint(cr, skin, *child);
  }
  if (c.borderSize > 0) {
    SetColour(cr, c.borderColour | 0xFF000000u);
    cairo_set_line_width(cr, c.borderSize);
    // Cairo centres a stroke on its path, so the path is moved in by half the line: size 1 on 800
    // x 540 runs from 0.5 with 799 x 539 and fills exactly the outer pixels.
    cairo_rectangle(cr, c.rect.left + c.borderSize / 2.0, c.rect.top + c.borderSize / 2.0, RectWidth(c.rect) - c.borderSize,
                    RectHeight(c.rect) - c.borderSize);
    cairo_stroke(cr);
  }
}

// The surface borrows the pixels of dc, so dc must not be resized or destroyed before it. Stride
// is given in pixels and Cairo wants bytes, hence the factor 4.
cairo_surface_t* SurfaceOf(const LDeviceContext& dc) {
  return cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(dc.Pixels())), CAIRO_FORMAT_ARGB32, dc.Width(), dc.Height(),
      dc.Stride() * 4);
}

}  // namespace

void PaintSkin(const LSkin& skin, LDeviceContext& dc) {
  if (dc.Width() != skin.width || dc.Height() != skin.height) dc.Resize(skin.width, skin.height);
  if (!skin.root || dc.Width() == 0 || dc.Height() == 0) return;
  cairo_surface_t* surface = SurfaceOf(dc);
  cairo_t* cr = cairo_create(surface);
  Paint(cr, skin, *skin.root);
  cairo_destroy(cr);
  // Flushing completes pending drawing, so the pixels of dc are up to date before the surface
  // goes.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

bool SaveDeviceContextPng(const LDeviceContext& dc, const WideString& path) {
  if (dc.Width() == 0 || dc.Height() == 0) return false;
  cairo_surface_t* surface = SurfaceOf(dc);
  const bool saved = cairo_surface_write_to_png(surface, ToOsPath(path).c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return saved;
}
