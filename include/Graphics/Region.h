// LRegion: a clip for every drawing operation of its canvas while it holds an area. Nothing in the
// library gives it one; an empty region clips nothing.
#pragma once

#include <vector>

#include "Graphics/GraphicsObject.h"
#include "SysUtils/Rect.h"

class LRegion : public LGraphicsObject {
 public:
  explicit LRegion(LGraphicsObjectNotifyEvent* observer = nullptr) : LGraphicsObject(observer) {}
  int32_t GetKind() const override { return kRegion; }

  // The rectangles of the clip; null when the region holds no area.
  const std::vector<LRect>* Native() { return nullptr; }

 protected:
  void DropNative() override {}
};
