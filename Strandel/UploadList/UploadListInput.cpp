// Pointer input of the upload list: what is hovered, the scroll thumb and track, the three buttons
// of a row, the cursor and the tool tips the host shows for the buttons. Positions arrive in
// screen coordinates; the view's bounds (Rect) are its screen rectangle.
#include <algorithm>

#include "Strandel/Commands.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "SysUtils/InputState.h"
#include "SysUtils/JSON.h"

namespace {

enum HoverPart : int32_t { kThumb = 0, kTrack = 1, kRowBody = 2, kStartButton = 3, kPauseButton = 4, kDeleteButton = 5, kNothing = 6 };

// The system's rule: the right and bottom edges are outside.
bool Holds(const LRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

bool IsButton(int32_t part) { return part == kStartButton || part == kPauseButton || part == kDeleteButton; }

}  // namespace

bool LUploadList::HitTest(int32_t x, int32_t y) {
  const int32_t px = x - Rect().left + LocalRect().left;
  const int32_t py = y - Rect().top + LocalRect().top;
  if (Holds(thumbRect, px, py)) {
    hoverRow = -1;
    if (thumbHover && hoverPart == kThumb) return false;
    hoverPart = kThumb;
    thumbHover = true;
    trackHover = false;
    return true;
  }
  if (Holds(trackRect, px, py)) {
    hoverRow = -1;
    if (trackHover && hoverPart == kTrack) return false;
    hoverPart = kTrack;
    trackHover = true;
    thumbHover = false;
    return true;
  }
  if (thumbHover || trackHover) {
    thumbHover = trackHover = false;
    hoverRow = -1;
    return true;
  }
  // A view position at or above the top edge has no list position.
  if (py > 0) {
    const int32_t qy = py + scrollOffset;
    for (size_t i = 0; i < entries.size(); ++i) {
      const LUpQueueData& e = *entries[i];
      if (!Holds(e.RowRect, px, qy)) continue;
      const int32_t row = static_cast<int32_t>(i);
      bool changed = hoverRow != row;
      hoverRow = row;
      struct Button {
        const LRect& rect;
        int32_t part;
        const char16_t* tip;
      };
      for (const Button& b : {Button{e.StartRect, kStartButton, u"开始上传"}, Button{e.PauseRect, kPauseButton, u"暂停上传"},
                              Button{e.DeleteRect, kDeleteButton, u"删除任务"}}) {
        if (!Holds(b.rect, px, qy)) continue;
        changed = changed || hoverPart != b.part;
        hoverPart = b.part;
        ShowTip(b.tip);
        return changed;
      }
      changed = changed || hoverPart != kRowBody;
      hoverPart = kRowBody;
      return changed;
    }
  }
  if (hoverPart == kNothing) return false;
  hoverPart = kNothing;
  hoverRow = -1;
  return true;
}

void LUploadList::ShowTip(const WideString& text) {
  tipPending = true;
  if (text != tipText) {
    tipText = text;
    tipTicks = 0;
  }
}

bool LUploadList::OnMouseDown(uint8_t, int32_t x, int32_t y) {
  mouseX = x - Rect().left;
  mouseY = y - Rect().top;
  mouseDown = true;
  return false;
}

bool LUploadList::OnMouseMove(uint8_t, int32_t x, int32_t y) {
  if (!mouseDown) {
    if (HitTest(x, y)) Invalidate();
    return false;
  }
  if (hoverPart != kThumb) return false;
  const int32_t viewY = y - Rect().top;
  const int32_t dy = viewY - mouseY;
  mouseX = x - Rect().left;
  mouseY = viewY;
  LRect thumb = thumbRect;
  thumb.top += dy;
  thumb.bottom += dy;
  MoveThumb(thumb);
  return true;
}

// Never past the last row, nor above the first: the track's clamp alone can round a pixel or two
// beyond the last page.
bool LUploadList::MoveThumb(LRect thumb) {
  const int32_t height = thumb.Height();
  if (thumb.top < trackRect.top) {
    thumb.top = trackRect.top;
    thumb.bottom = thumb.top + height;
  } else if (thumb.bottom > trackRect.bottom) {
    thumb.bottom = trackRect.bottom;
    thumb.top = thumb.bottom - height;
  }
  if (thumb == thumbRect || scrollRatio <= 0) return false;
  thumbRect = thumb;
  const int32_t viewHeight = LocalRect().Height();
  scrollOffset = static_cast<int32_t>(static_cast<float>(thumb.top) / scrollRatio);
  if (scrollOffset + viewHeight > contentHeight) scrollOffset = contentHeight - viewHeight;
  scrollOffset = std::max(scrollOffset, 0);
  Invalidate();
  return true;
}

bool LUploadList::OnMouseUp(uint8_t, int32_t x, int32_t y) {
  // Released first: a row that has gone since the press throws below, and a press left standing
  // would freeze the hover until the next release.
  mouseDown = false;
  switch (hoverPart) {
    case kDeleteButton:
      if (hoverRow != -1) {
        SetPendingRow(hoverRow);
        const int32_t state = EntryAt(hoverRow).state.load();
        if (state == LUpQueueData::kWaiting || state == LUpQueueData::kUploading) {
          AskHost(cmd::kCancelJob, state == LUpQueueData::kWaiting ? u"数据未开始上传，是否取消本次任务？" : u"数据正在上传中，是否取消本次任务？",
                  u"warning");
        } else {
          ExecuteCommand(cmd::kCancelJob);
        }
      }
      break;
    case kStartButton:
      if (hoverRow != -1) {
        SetPendingRow(hoverRow);
        ExecuteCommand(cmd::kStartJob);
      }
      break;
    case kPauseButton:
      if (hoverRow != -1) {
        SetPendingRow(hoverRow);
        if (EntryAt(hoverRow).state.load() == LUpQueueData::kUploading) {
          AskHost(cmd::kPauseJob, u"数据正在上传中，是否暂停本次任务？", u"confirmation");
        }
      }
      break;
    case kTrack: {
      // A thumb of the same height centred on the pointer.
      const int32_t height = thumbRect.Height();
      const int32_t top = y - Rect().top - height / 2;
      MoveThumb(LRect(thumbRect.left, top, thumbRect.right, top + height));
      break;
    }
    default:
      break;
  }
  return false;
}

bool LUploadList::OnMouseWheel(uint8_t, int32_t delta, const LPoint* point) {
  const int32_t viewHeight = LocalRect().Height();
  int32_t next;
  if (delta > 0) {
    next = std::max(scrollOffset - 2 * rowHeight, 0);
    if (next == scrollOffset) return false;
  } else {
    next = scrollOffset + 2 * rowHeight;
    if (next + viewHeight > contentHeight) next = contentHeight - viewHeight;
    if (next == scrollOffset || next < 0) return false;
  }
  scrollOffset = next;
  if (point) HitTest(point->x, point->y);
  Invalidate();
  return true;
}

int32_t LUploadList::GetCursor() { return IsButton(hoverPart) ? 7 : 0; }

void LUploadList::ResetHoverOutside() {
  LPoint cursor;
  if (mouseDown || !GetCursorPos(cursor) || Holds(Rect(), cursor.x, cursor.y)) return;
  const bool changed = hoverPart != kNothing || hoverRow != -1;
  hoverRow = -1;
  hoverPart = kNothing;
  trackHover = thumbHover = false;
  if (changed) Invalidate();
}

// The host asks the user and, when the user agrees, sends the same command back.
void LUploadList::AskHost(int32_t command, const char16_t* text, const char16_t* type) {
  LJSON message;
  message["command"].SetInt(command);
  message["message"].SetString(WideString(text));
  message["type"].SetString(WideString(type));
  Notify(message);
}

void LUploadList::SendTip(const WideString& text) {
  LJSON message;
  message["info"].SetString(text);
  message["command"].SetInt(cmd::kTip);
  Notify(message);
}

void LUploadList::TickTip() {
  if (!tipPending) return;
  if (IsButton(hoverPart)) {
    if (tipTicks < 10) ++tipTicks;
    if (tipTicks >= 3 && tipTicks <= 9) {
      SendTip(tipText);
      tipTicks = 20;
    }
    return;
  }
  tipPending = false;
  SendTip(WideString());
  tipTicks = 0;
}
