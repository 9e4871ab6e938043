// LPen: how lines and outlines are drawn. Colours are 0x00BBGGRR; style 0 is solid, 1 to 4 are the
// dash styles (dash, dot, dash-dot, dash-dot-dot), -1 draws nothing.
#pragma once

#include <memory>
#include <vector>

#include "Graphics/GraphicsObject.h"

class LPen : public LGraphicsObject {
 public:
  // What a stroke needs, built from the settings on first use.
  struct Stroke {
    double red, green, blue, alpha;
    double width;
    std::vector<double> dashes;  // empty for a solid line
  };

  explicit LPen(LGraphicsObjectNotifyEvent* observer = nullptr) : LGraphicsObject(observer) {}
  int32_t GetKind() const override { return kPen; }

  uint32_t GetColor() const { return color_; }
  float GetOpacity() const { return opacity_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetStyle() const { return style_; }
  bool IsDashed() const { return style_ > 0; }
  void SetColor(uint32_t color);
  void SetOpacity(float opacity);
  void SetWidth(int32_t width);
  void SetStyle(int32_t style);
  void SetSolid() { SetStyle(0); }

  // Null for style -1.
  const Stroke* Native();

 protected:
  void DropNative() override { stroke_.reset(); }

 private:
  uint32_t color_ = 0x000000;
  float opacity_ = 1.0f;
  int32_t width_ = 1;
  int32_t style_ = 0;
  std::unique_ptr<Stroke> stroke_;
};
