// LFont: the face, size in pixels and style of text. Style bits: 1 bold, 2 italic, 4 underline,
// 8 strike-out. A face the system lacks falls back to the generic sans-serif family.
#pragma once

#include "Graphics/GraphicsObject.h"
#include "SysUtils/Strings.h"

typedef struct _PangoFontDescription PangoFontDescription;

class LFont : public LGraphicsObject {
 public:
  static constexpr uint8_t kBold = 1, kItalic = 2, kUnderline = 4, kStrikeOut = 8;

  explicit LFont(LGraphicsObjectNotifyEvent* observer = nullptr);
  ~LFont() override { DropNative(); }
  int32_t GetKind() const override { return kFont; }

  float GetSize() const { return size_; }
  const WideString& GetName() const { return name_; }
  uint8_t GetStyle() const { return style_; }
  void SetSize(float size);
  // Always drops the built font.
  void SetStyle(uint8_t style);
  // The face compared without regard to case, trailing spaces of the new name ignored.
  void SetName(const WideString& name);

  PangoFontDescription* Native();

 protected:
  void DropNative() override;

 private:
  float size_ = 12.0f;
  WideString name_;
  uint8_t style_ = 0;
  PangoFontDescription* description_ = nullptr;
};
