// LBrush: how areas and text are filled. Colours are 0x00BBGGRR; style -2 is solid, -1 fills
// nothing, 0 and up are hatch styles drawn in the colour on black.
#pragma once

#include "Graphics/GraphicsObject.h"

typedef struct _cairo_pattern cairo_pattern_t;

class LBrush : public LGraphicsObject {
 public:
  static constexpr int32_t kSolid = -2;
  static constexpr int32_t kNoFill = -1;

  explicit LBrush(LGraphicsObjectNotifyEvent* observer = nullptr) : LGraphicsObject(observer) {}
  ~LBrush() override { DropNative(); }
  int32_t GetKind() const override { return kBrush; }

  uint32_t GetColor() const { return color_; }
  float GetOpacity() const { return opacity_; }
  int32_t GetStyle() const { return style_; }
  void SetColor(uint32_t color);
  void SetOpacity(float opacity);
  void SetStyle(int32_t style);
  void SetSolid() { SetStyle(kSolid); }

  // The fill pattern; null for style -1.
  cairo_pattern_t* Native();

 protected:
  void DropNative() override;

 private:
  uint32_t color_ = 0xFFFFFF;
  float opacity_ = 1.0f;
  int32_t style_ = kSolid;
  cairo_pattern_t* pattern_ = nullptr;
};
