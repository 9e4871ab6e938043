/*
 * Turns the pen's settings into stroke values, built on first use and then reused. Style -1 yields
 * null, meaning no line.
 */
#include "Graphics/Pen.h"

#include <algorithm>

#include "Colors.h"

void LPen::SetColor(uint32_t color) { Update(color_, color); }

void LPen::SetOpacity(float opacity) { Update(opacity_, opacity); }

void LPen::SetWidth(int32_t width) { Update(width_, width); }

void LPen::SetStyle(int32_t style) { Update(style_, style); }

const LPen::Stroke* LPen::Native() {
  if (style_ == -1) return nullptr;
  if (!stroke_) {
    const LRgba rgba = RgbaOf(color_, opacity_);
    auto stroke = std::make_unique<Stroke>(Stroke{rgba.red, rgba.green, rgba.blue, rgba.alpha, double(width_), {}});
    // Dash lengths in pen widths: dash 3 on 1 off, dot 1 on 1 off, and their mixtures.
    static const std::vector<double> patterns[] = {{}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
    // Other styles keep an empty list, a solid line. Style 1 at width 2 gives 6 on, 2 off; width 0
    // counts as 1, since Cairo rejects dashes that are all zero.
    if (style_ >= 1 && style_ <= 4)
      for (double length : patterns[style_]) stroke->dashes.push_back(length * std::max(1, width_));
    stroke_ = std::move(stroke);
    ++builds_;
  }
  return stroke_.get();
}
