// LRect: a rectangle of four signed 32-bit coordinates.
#pragma once

#include <cstdint>

class LRect {
 public:
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  LRect() = default;
  LRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
  LRect(const LRect& other) = default;
  LRect& operator=(const LRect& other) {
    if (this != &other) {
      left = other.left;
      top = other.top;
      right = other.right;
      bottom = other.bottom;
    }
    return *this;
  }
  bool operator==(const LRect& other) const = default;

  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool HasArea() const { return Width() > 0 && Height() > 0; }
  // The largest rectangle of the proportions width : height that fits into area, centred in it,
  // computed in single precision; scale is the factor from the image to the fitted rectangle. An
  // area or image without extent gives an empty rectangle at the area's top-left and scale 0.
  static LRect AspectFit(const LRect& area, int32_t width, int32_t height, float& scale);
};
