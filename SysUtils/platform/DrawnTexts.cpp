/*
 * Keeps a bounded list of texts with the boxes they were drawn in. Adding appends at the end,
 * covering an area drops the texts wholly inside it, and copying from another list maps boxes from
 * one rectangle to another before adding them. Order in the list is age, oldest first.
 */
#include "SysUtils/DrawnTexts.h"

#include <algorithm>
#include <cstdint>

namespace {

bool Inside(const LRect& box, const LRect& area) {
  return box.left >= area.left && box.top >= area.top && box.right <= area.right && box.bottom <= area.bottom;
}

// Maps a coordinate linearly; the product is 64-bit so it cannot overflow before the division.
// With origin 10, size 100 going to origin 0, size 50, value 30 gives 0 + 20 * 50 / 100 = 10.
int32_t Scaled(int32_t value, int32_t fromOrigin, int32_t fromSize, int32_t toOrigin, int32_t toSize) {
  return toOrigin + static_cast<int32_t>(static_cast<int64_t>(value - fromOrigin) * toSize / fromSize);
}

}  // namespace

void LDrawnTexts::Add(const LRect& box, const std::u16string& text) {
  // At the limit the oldest text makes room.
  if (items_.size() >= kMaxTexts) items_.erase(items_.begin());
  items_.push_back(LDrawnText{box, text});
}

void LDrawnTexts::Cover(const LRect& area) {
  if (!area.HasArea()) return;
  std::erase_if(items_, [&](const LDrawnText& item) { return Inside(item.box, area); });
}

void LDrawnTexts::CopyFrom(const LDrawnTexts& source, const LRect& from, const LRect& to) {
  if (!from.HasArea() || !to.HasArea()) return;
  // Collected first because source may be this same list, and Add changes items_ while the loop
  // would still be walking it.
  std::vector<LDrawnText> carried;
  for (const LDrawnText& item : source.items_) {
    const LRect& b = item.box;
    // The top-left corner alone decides, so a box may reach past the right or bottom edge of from
    // and still be carried, its overhang scaled along.
    if (b.left < from.left || b.top < from.top || b.left >= from.right || b.top >= from.bottom) continue;
    const LRect moved(Scaled(b.left, from.left, from.Width(), to.left, to.Width()),
                      Scaled(b.top, from.top, from.Height(), to.top, to.Height()),
                      Scaled(b.right, from.left, from.Width(), to.left, to.Width()),
                      Scaled(b.bottom, from.top, from.Height(), to.top, to.Height()));
    carried.push_back(LDrawnText{moved, item.text});
  }
  for (LDrawnText& item : carried) Add(item.box, item.text);
}
