/*
 * Keeps three format settings and packs them into a Layout when Native() finds none built, so
 * repeated calls share one until built_ is cleared.
 */
#include "Graphics/StringFormat.h"

void LStringFormat::SetFlags(int32_t flags) { Update(flags_, flags); }

void LStringFormat::SetAlignment(int32_t alignment) { Update(alignment_, alignment); }

void LStringFormat::SetLineAlignment(int32_t lineAlignment) { Update(lineAlignment_, lineAlignment); }

const LStringFormat::Layout* LStringFormat::Native() {
  if (!built_) {
    layout_ = Layout{flags_, alignment_, lineAlignment_};
    built_ = true;
    ++builds_;
  }
  return &layout_;
}
