// The control tree of a window kit skin: layouts, labels, texts, buttons and progress bars with
// their positions, texts, fonts, colours and images, as the skin's XML gives them. It stands in for
// the window kit's control classes: the window finds controls by name or by point, changes texts,
// the progress value and the tab page, and the painter draws the page that is shown.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "SysUtils/Rect.h"
#include "SysUtils/Strings.h"

inline int32_t RectWidth(const LRect& r) { return r.right - r.left; }
inline int32_t RectHeight(const LRect& r) { return r.bottom - r.top; }
inline bool RectContains(const LRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

struct LSkinFont {
  WideString face;
  int32_t size = 12;  // pixels
  bool bold = false;
};

class LSkinControl {
 public:
  WideString kind;      // the element name: "VerticalLayout", "TabLayout", "Label", "Text", "Button", "Progress"
  WideString name;      // empty for unnamed controls
  LRect rect;           // in window coordinates
  WideString text;
  int32_t font = -1;    // index into the skin's fonts; -1: the default font
  uint32_t textColour = 0xFF000000;
  uint32_t backColour = 0;        // 0xAARRGGBB; alpha 0: none
  uint32_t borderColour = 0;
  int32_t borderSize = 0;
  WideString align;               // "", "center", "right"
  LRect textPadding;
  int32_t backImage = 0;          // resource numbers; 0: none
  int32_t normalImage = 0, hotImage = 0, pushedImage = 0, foreImage = 0;
  int32_t minimum = 0, maximum = 100, value = 0;  // progress bars
  int32_t selected = 0;           // tab layouts: the page shown
  std::vector<std::unique_ptr<LSkinControl>> children;

  // The window kit's class name of the control ("ButtonUI", "LabelUI", ...).
  WideString ClassName() const { return kind + u"UI"; }
};

class LSkin {
 public:
  // Parses the skin's XML text; false when it is not a skin (no Window element, not XML).
  bool Load(const WideString& xml);

  int32_t width = 0, height = 0;
  LRect caption;   // left, top, right, bottom margins of the drag band
  LRect sizeBox;   // resize margins (none when zero)
  int32_t roundWidth = 0, roundHeight = 0;
  std::vector<LSkinFont> fonts;
  std::unique_ptr<LSkinControl> root;

  LSkinControl* FindControl(const WideString& name) const;
  // The innermost visible control at the window point (pages not shown are skipped); null when
  // the point is outside the window.
  LSkinControl* ControlAt(int32_t x, int32_t y) const;
};
