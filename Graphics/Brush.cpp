#include "Graphics/Brush.h"

#include <cairo.h>

#include "Colors.h"

namespace {

// An 8 by 8 tile of the hatch style: the colour where the pattern sets a pixel, opaque black
// elsewhere. Styles beyond the six plain ones are drawn as a 50 % grid.
bool HatchSet(int32_t style, int x, int y) {
  switch (style) {
    case 0: return y == 0;                    // horizontal
    case 1: return x == 0;                    // vertical
    case 2: return x == y;                    // forward diagonal
    case 3: return x == 7 - y;                // backward diagonal
    case 4: return x == 0 || y == 0;          // cross
    case 5: return x == y || x == 7 - y;      // diagonal cross
    default: return (x + y) % 2 == 0;
  }
}

cairo_pattern_t* HatchPattern(int32_t style, const LRgba& rgba) {
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
  cairo_surface_flush(tile);
  unsigned char* data = cairo_image_surface_get_data(tile);
  const int stride = cairo_image_surface_get_stride(tile);
  // The colour over opaque black, premultiplied as the surface holds it.
  const auto channel = [&](double c) { return static_cast<uint32_t>(c * rgba.alpha * 255.0 + 0.5); };
  const uint32_t on = 0xFF000000u | channel(rgba.red) << 16 | channel(rgba.green) << 8 | channel(rgba.blue);
  for (int y = 0; y < 8; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < 8; ++x) row[x] = HatchSet(style, x, y) ? on : 0xFF000000u;
  }
  cairo_surface_mark_dirty(tile);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
  cairo_surface_destroy(tile);
  return pattern;
}

}  // namespace

void LBrush::SetColor(uint32_t color) { Update(color_, color); }

void LBrush::SetOpacity(float opacity) { Update(opacity_, opacity); }

void LBrush::SetStyle(int32_t style) { Update(style_, style); }

cairo_pattern_t* LBrush::Native() {
  if (style_ == kNoFill) return nullptr;
  if (!pattern_) {
    const LRgba rgba = RgbaOf(color_, opacity_);
    pattern_ = style_ < 0 ? cairo_pattern_create_rgba(rgba.red, rgba.green, rgba.blue, rgba.alpha)
                          : HatchPattern(style_, rgba);
    ++builds_;
  }
  return pattern_;
}

void LBrush::DropNative() {
  if (pattern_) cairo_pattern_destroy(pattern_);
  pattern_ = nullptr;
}
