// LPoint3F: a point of three 32-bit floats.
#pragma once

class LPoint3F {
 public:
  float x = 0;
  float y = 0;
  float z = 0;

  LPoint3F() = default;
  LPoint3F(float px, float py, float pz) : x(px), y(py), z(pz) {}
  LPoint3F(const LPoint3F& other) = default;
  LPoint3F& operator=(const LPoint3F& other) {
    if (this != &other) {
      x = other.x;
      y = other.y;
      z = other.z;
    }
    return *this;
  }
  bool operator==(const LPoint3F& other) const = default;
  // Every component within 1e-6 of zero (the bound counts as zero).
  bool IsZero() const;
};
