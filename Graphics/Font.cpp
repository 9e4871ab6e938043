/*
 * Holds a font's face, size and style and turns them into a Pango description on demand. Native
 * builds it once and keeps ownership; callers must not free it, and it is gone after DropNative.
 */
#include "Graphics/Font.h"

#include <pango/pango.h>

namespace {

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameFace(const WideString& a, const WideString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

}  // namespace

LFont::LFont(LGraphicsObjectNotifyEvent* observer) : LGraphicsObject(observer), name_(u"宋体") {}

void LFont::SetSize(float size) { Update(size_, size); }

void LFont::SetStyle(uint8_t style) {
  style_ = style;
  Changed();
}

// Trailing spaces and ASCII case do not make a new face: "ARIAL " after "Arial" changes nothing
// and reports nothing.
void LFont::SetName(const WideString& name) {
  WideString face = name;
  while (!face.empty() && face.back() == u' ') face.pop_back();
  if (SameFace(face, name_)) return;
  name_ = face;
  Changed();
}

PangoFontDescription* LFont::Native() {
  if (!description_) {
    description_ = pango_font_description_new();
    // A face the system lacks falls back to the generic sans-serif family.
    const std::string families = name_.ToUtf8() + ",sans-serif";
    pango_font_description_set_family(description_, families.c_str());
    // Sizes are pixels.
    pango_font_description_set_absolute_size(description_, static_cast<double>(size_) * PANGO_SCALE);
    // Only bold and italic enter the description; underline and strike-out have to be applied by
    // whoever lays out the text.
    pango_font_description_set_weight(description_, (style_ & kBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description_, (style_ & kItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    ++builds_;
  }
  return description_;
}

void LFont::DropNative() {
  if (description_) pango_font_description_free(description_);
  description_ = nullptr;
}
