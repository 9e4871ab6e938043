// LPointF: a point of two 32-bit floats.
#pragma once

class LPointF {
 public:
  float x = 0;
  float y = 0;

  LPointF() = default;
  LPointF(float px, float py) : x(px), y(py) {}
  bool operator==(const LPointF& other) const = default;
  // Both components within 1e-6 of zero (the bound counts as zero).
  bool IsZero() const;
};
