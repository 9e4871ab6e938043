// LStringFormat: how text is placed against its origin. Alignment and line alignment: 0 near,
// 1 centre, 2 far; the flags are kept for callers that set them.
#pragma once

#include "Graphics/GraphicsObject.h"

class LStringFormat : public LGraphicsObject {
 public:
  struct Layout {
    int32_t flags, alignment, lineAlignment;
  };

  explicit LStringFormat(LGraphicsObjectNotifyEvent* observer = nullptr) : LGraphicsObject(observer) {}
  int32_t GetKind() const override { return kStringFormat; }

  int32_t GetFlags() const { return flags_; }
  int32_t GetAlignment() const { return alignment_; }
  int32_t GetLineAlignment() const { return lineAlignment_; }
  void SetFlags(int32_t flags);
  void SetAlignment(int32_t alignment);
  void SetLineAlignment(int32_t lineAlignment);

  const Layout* Native();

 protected:
  void DropNative() override { built_ = false; }

 private:
  int32_t flags_ = 0;
  int32_t alignment_ = 0;
  int32_t lineAlignment_ = 0;
  Layout layout_{};
  bool built_ = false;
};
