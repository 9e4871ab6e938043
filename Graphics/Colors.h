// Colour values of the drawing layer: 0x00BBGGRR with an opacity, as Cairo's channel fractions.
#pragma once

#include <cstdint>

struct LRgba {
  double red, green, blue, alpha;
};

// The alpha is the opacity times 255, truncated, as the colour references of the system have it.
inline LRgba RgbaOf(uint32_t color, float opacity) {
  const double alpha = static_cast<double>(static_cast<int32_t>(opacity * 255.0f));
  return LRgba{(color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0, alpha / 255.0};
}
