// LPoint: a point of two signed 32-bit coordinates.
#pragma once

#include <cstdint>

struct LPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const LPoint& other) const = default;
};
