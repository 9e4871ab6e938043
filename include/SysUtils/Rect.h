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
};
