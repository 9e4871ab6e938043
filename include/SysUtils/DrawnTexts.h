// LDrawnTexts: the texts drawn on an image (a bitmap or a device context) and the boxes they
// cover, so a view's words can be read as drawn rather than from the data behind them. An opaque
// fill or picture over a text's whole box drops it, so a frame that repaints its background
// replaces the record; a picture copied from another image brings that image's texts along, moved
// (and scaled) with it. One thread at a time, like the image it belongs to.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "SysUtils/Rect.h"

struct LDrawnText {
  LRect box;  // where the text sits; its top-left is where it was drawn
  std::u16string text;
};

class LDrawnTexts {
 public:
  // An image drawn over and over without a background fill would otherwise grow its record
  // without end; the oldest texts go first.
  static constexpr size_t kMaxTexts = 4096;

  const std::vector<LDrawnText>& Items() const { return items_; }
  void Add(const LRect& box, const std::u16string& text);
  // The area was painted over opaquely: the texts wholly inside it are gone.
  void Cover(const LRect& area);
  // The part from of source was copied onto to: source's texts that start inside from, placed as
  // the copy placed their pixels (what the copy hid is the caller's Cover).
  void CopyFrom(const LDrawnTexts& source, const LRect& from, const LRect& to);
  void Clear() { items_.clear(); }

 private:
  std::vector<LDrawnText> items_;
};
