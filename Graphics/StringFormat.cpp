#include "Graphics/StringFormat.h"

void LStringFormat::SetFlags(int32_t flags) {
  if (flags == flags_) return;
  flags_ = flags;
  Changed();
}

void LStringFormat::SetAlignment(int32_t alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  Changed();
}

void LStringFormat::SetLineAlignment(int32_t lineAlignment) {
  if (lineAlignment == lineAlignment_) return;
  lineAlignment_ = lineAlignment;
  Changed();
}

const LStringFormat::Layout* LStringFormat::Native() {
  if (!built_) {
    layout_ = Layout{flags_, alignment_, lineAlignment_};
    built_ = true;
    ++builds_;
  }
  return &layout_;
}
