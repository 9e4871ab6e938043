// The upload list draws itself: one row per job (newest on top) with its progress bar, texts and
// buttons, its own scroll bar and the border lines. The geometry recorded here is what the pointer
// handling tests against: rows and buttons in list coordinates (unscrolled), the scroll bar in view
// coordinates.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "Strandel/StudyAccount.h"
#include "Strandel/UploadRow.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/Vector.h"

namespace {

enum Icon : int32_t { kStart0, kStart1, kStart2, kStop0, kStop1, kStop2, kDelete0, kDelete1, kDelete2 };

constexpr const char16_t* kFace = u"Microsoft YaHei";
constexpr uint32_t kViewBack = 0xF5F5F5;
constexpr uint32_t kHintColor = 0x909090;
constexpr uint32_t kGreyText = 0x808080;
constexpr uint32_t kRedText = 0x0000FF;
constexpr uint32_t kWaitingText = 0x179BEA;
constexpr uint32_t kFinishedText = 0x008000;
constexpr uint32_t kUploadBar = 0xFFDEB5;
constexpr uint32_t kUploadBarTrouble = 0xDBDBFF;
constexpr uint32_t kPausedBar = 0xECECEC;
constexpr uint32_t kMarkerTrouble = 0x4848FF;
constexpr uint32_t kMarker = 0xFF972F;

// Offsets of the state text and the buttons from the row's left edge.
constexpr int32_t kReceivingTextX = 570;
constexpr int32_t kStateTextX = 600;
constexpr int32_t kProgressTextX = 310;
constexpr int32_t kButtonX = 660;
constexpr int32_t kDeleteX = 690;
constexpr int32_t kTextX = 20;
// The notice at the foot of the view while the device import cannot write its tasks.
constexpr int32_t kNoticeHeight = 24;
constexpr char16_t kDeviceTaskDiskText[] = u"磁盘空间不足，设备影像暂不能导入，空间释放后自动继续";
// Space kept free before the next column: between the texts on the left and the state text, and
// between a state message and the button column.
constexpr int32_t kColumnGap = 6;

int32_t IconWidth(int32_t index) {
  LBitmap* icon = LUploadList::Icon(index);
  return icon ? static_cast<int32_t>(icon->GetWidth()) : 0;
}

int32_t IconHeight(int32_t index) {
  LBitmap* icon = LUploadList::Icon(index);
  return icon ? static_cast<int32_t>(icon->GetHeight()) : 0;
}

// Touching edges count as overlapping.
bool Overlaps(const LRect& a, const LRect& b) {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

bool IsEmptyRect(const LRect& r) { return r.right <= r.left || r.bottom <= r.top; }



// Width of the text as the canvas draws it.
int32_t TextWidth(LCanvas& canvas, const WideString& text) { return canvas.TextExtent(text).x; }

// The text cut at its end, with "…", to the width (the whole text when it fits). A character
// written as two UTF-16 units goes whole.
WideString FitWidth(LCanvas& canvas, WideString text, int32_t width) {
  if (TextWidth(canvas, text) <= width) return text;
  while (!text.empty() && TextWidth(canvas, text + u"…") > width) {
    text.pop_back();
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
  }
  return text + u"…";
}

// A message's last line to the width. A refusal ends in the store's status and code, after its last
// ": " ("keys refused: HTTP 403 InvalidAccessKeyId"): what goes before them is cut, never they, so
// the clinic can still tell what was refused; a line without them, or too narrow for them, is cut
// at its end.
WideString FitKeepingCode(LCanvas& canvas, const WideString& text, int32_t width) {
  if (TextWidth(canvas, text) <= width) return text;
  const size_t colon = text.rfind(u": ");
  if (colon == WideString::npos || colon == 0) return FitWidth(canvas, text, width);
  const WideString code = text.substr(colon);
  const int32_t room = width - TextWidth(canvas, code);
  if (room <= TextWidth(canvas, u"…")) return FitWidth(canvas, text, width);
  return FitWidth(canvas, text.substr(0, colon), room) + code;
}

// The row's title to the width: a long name is cut, never the sex and age after it.
WideString FitTitle(LCanvas& canvas, const LUploadRow& row, int32_t width) {
  const WideString title = row.TitleText();
  if (TextWidth(canvas, title) <= width) return title;
  const WideString after = title.substr(row.PatientName.size());
  const int32_t room = width - TextWidth(canvas, after);
  if (after.empty() || room <= TextWidth(canvas, u"…")) return FitWidth(canvas, title, width);
  return FitWidth(canvas, row.PatientName, room) + after;
}

// Where a line may end: before a space or "（", after a "，", "：" or ":" (never inside a word).
bool BreakBefore(const WideString& text, size_t at) {
  if (at == 0 || at >= text.size()) return false;
  const char16_t next = text[at], last = text[at - 1];
  return next == u' ' || next == u'（' || last == u'，' || last == u'：' || last == u':';
}

// The first line's end: the store client's reason (from its "（") goes to the second line when the
// first then fits; otherwise the last break at which the first line fits the width; the middle when
// the text has no break.
size_t LineBreak(LCanvas& canvas, const WideString& text, int32_t width) {
  const size_t reason = text.rfind(u'（');
  if (reason != WideString::npos && reason > 0 && TextWidth(canvas, text.substr(0, reason)) <= width) return reason;
  for (size_t at = text.size() - 1; at > 0; --at)
    if (BreakBefore(text, at) && TextWidth(canvas, text.substr(0, at)) <= width) return at;
  for (size_t at = 1; at < text.size(); ++at)
    if (BreakBefore(text, at)) return at;
  return text.size() / 2;
}

// A red message vertically centred in the room between its x and the button column. A message wider
// than that room (a store client's reason, a refusal's cause) takes two lines there, broken between
// words, and neither line runs under a button.
void DrawStateMessage(LCanvas& canvas, const LRect& room, const WideString& text) {
  const int32_t width = room.right - room.left;
  if (TextWidth(canvas, text) <= width) {
    canvas.DrawTextVCenter(room, text);
    return;
  }
  const size_t cut = LineBreak(canvas, text, width);
  WideString rest = text.substr(cut);
  while (!rest.empty() && rest[0] == u' ') rest.erase(0, 1);
  const WideString first = FitWidth(canvas, text.substr(0, cut), width);
  const WideString second = FitKeepingCode(canvas, rest, width);
  const int32_t h1 = canvas.TextExtent(first).y, h2 = canvas.TextExtent(second).y;
  const int32_t top = room.top + (room.bottom - room.top - h1 - h2) / 2;
  canvas.TextOut(room.left, top, first);
  canvas.TextOut(room.left, top + h1, second);
}

// Where the row's state text starts: the detail line ends before it. inMessageRoom: the row says
// why objects of its study still wait, or that it waits for a login, in the message room.
int32_t StateTextX(const LUploadRow& row, bool inMessageRoom) {
  switch (row.state) {
    case LUpQueueData::kWaiting:
    case LUpQueueData::kFinished:
      return inMessageRoom ? kProgressTextX : kStateTextX;
    case LUpQueueData::kReceiving:
      return inMessageRoom || LUploadList::IsUnrecordedReport(row.ErrorInfo) ? kProgressTextX : kReceivingTextX;
    default:
      return kProgressTextX;
  }
}

}  // namespace

LUpQueueData& LUploadList::EntryAt(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= entries.size()) throw std::out_of_range(kInvalidVectorSubscript);
  return *entries[static_cast<size_t>(index)];
}

void LUploadList::Layout() {
  const int32_t n = static_cast<int32_t>(entries.size());
  if (n == 0) return;
  contentHeight = rowHeight * n;
  int32_t width = LocalRect().Width();
  scrollBarVisible = false;
  thumbRect = LRect();
  trackRect = LRect();
  trackHover = false;
  thumbHover = false;
  const int32_t height = LocalRect().bottom - LocalRect().top;
  if (height < contentHeight) {
    scrollBarVisible = true;
    width -= scrollBarWidth;
  } else {
    contentHeight = height;
  }
  if (scrollOffset + height > contentHeight) scrollOffset = contentHeight - height;
  int32_t y = 0;
  for (int32_t i = n - 1; i >= 0; --i) {
    entries[i]->RowRect = LRect(0, y, width, y + rowHeight);
    y += rowHeight;
  }
}

void LUploadList::OnPaint(LCanvas* target) {
  LCanvas& canvas = *target;
  const LRect view = LocalRect();
  canvas.Pen().SetSolid();
  canvas.Pen().SetWidth(1);
  canvas.Brush().SetSolid();
  canvas.Brush().SetOpacity(1.0f);
  canvas.Pen().SetColor(kViewBack);
  canvas.Brush().SetColor(kViewBack);
  canvas.Rectangle(view);
  canvas.Font().SetName(kFace);
  if (loading || entries.empty()) {
    canvas.Font().SetStyle(0);
    canvas.Font().SetSize(16);
    canvas.Brush().SetColor(kHintColor);
    const WideString text = loading ? u"加载列表，请稍候...." + WideString(loadIndex) + u"/" + WideString(loadTotal)
                                    : WideString(u"您上传的数据将会出现在这里");
    canvas.DrawTextCenter(view, text);
  } else {
    int32_t uploading = -1;
    for (int32_t i = static_cast<int32_t>(entries.size()) - 1; i >= 0; --i) {
      PaintRow(canvas, i);
      if (entries[i]->state.load() == LUpQueueData::kUploading) uploading = i;
    }
    uploadingRow = uploading;
    PaintScrollBar(canvas);
  }
  if (deviceTaskDiskFull) PaintDeviceNotice(canvas);
  canvas.Pen().SetColor(lineColor);
  if (borderLeft) canvas.Line(view.left, view.top, view.left, view.bottom);
  if (borderRight) canvas.Line(view.right - 1, view.top, view.right - 1, view.bottom);
  if (borderTop) canvas.Line(view.left, view.top, view.right, view.top);
  if (borderBottom) canvas.Line(view.left, view.bottom - 1, view.right, view.bottom - 1);
}

void LUploadList::PaintDeviceNotice(LCanvas& canvas) {
  const LRect view = LocalRect();
  const LRect strip(view.left, std::max(view.top, view.bottom - kNoticeHeight), view.right, view.bottom);
  canvas.Pen().SetColor(kUploadBarTrouble);
  canvas.Brush().SetColor(kUploadBarTrouble);
  canvas.Rectangle(strip);
  canvas.Font().SetStyle(0);
  canvas.Font().SetSize(12);
  canvas.Brush().SetColor(kRedText);
  canvas.DrawTextCenter(strip, FitWidth(canvas, kDeviceTaskDiskText, strip.right - strip.left - 2 * kTextX));
}

void LUploadList::PaintRow(LCanvas& canvas, int32_t index) {
  LUpQueueData& e = EntryAt(index);
  const LRect view = LocalRect();
  LRect r = e.RowRect;
  r.top -= scrollOffset;
  r.bottom -= scrollOffset;
  if (IsEmptyRect(view) || IsEmptyRect(r) || !Overlaps(r, view)) return;
  const int32_t L = r.left, T = r.top, Rt = r.right, B = r.bottom;
  const LUploadRow row(e);
  const int32_t state = row.state;
  const bool hovered = index == hoverRow;
  // A study that went with the objects that have their record line, while the others wait for
  // theirs (a full disk): its row says so, not merely that it waits or is done.
  const bool recordsMissing = state != LUpQueueData::kReceiving && IsUnrecordedReport(row.ErrorInfo) &&
                              deferredObjects_.Unrecorded(e.StudyInstanceUID) > 0;

  // Before any account is known a study waits for the login that takes it: its row says so, and
  // why the last login failed.
  const bool waitsForLogin = (state == LUpQueueData::kReceiving || state == LUpQueueData::kWaiting) &&
                             !recordsMissing && !IsUnrecordedReport(row.ErrorInfo) && UploadsWaitForLogin();
  // A study of an account that needs a login of it this run has not had waits for that login.
  const bool waitsForAccount = !waitsForLogin && state == LUpQueueData::kWaiting && !e.AccountAwaited.empty();

  canvas.Font().SetStyle(0);
  canvas.Brush().SetColor(hovered ? hoverColor : 0xFFFFFF);
  canvas.Pen().SetColor(backColor);
  canvas.Brush().SetSolid();
  canvas.Rectangle(r);

  const LRect bar(L, T, L + static_cast<int32_t>(static_cast<float>(Rt - L) * row.Progress / 100.0f), B);
  if (state == LUpQueueData::kUploading) {
    canvas.Pen().SetColor(kUploadBar);
    canvas.Brush().SetColor(statusText.empty() && row.StalledSeconds == 0 ? kUploadBar : kUploadBarTrouble);
    canvas.Rectangle(bar);
  } else if (state == LUpQueueData::kWaiting && row.Position != 0) {
    canvas.Pen().SetColor(kPausedBar);
    canvas.Brush().SetColor(kPausedBar);
    canvas.Rectangle(bar);
  }

  canvas.Pen().SetColor(lineColor);
  canvas.Line(L, B - 1, Rt, B - 1);

  canvas.Brush().SetColor(0x000000);
  canvas.Font().SetSize(13);
  // A long name or detail is cut rather than drawn under the state text. The title ends before the
  // earliest state column (progress and messages) in every state, so a row keeps its title as its
  // state changes.
  canvas.TextOut(L + kTextX, T + 8, FitTitle(canvas, row, kProgressTextX - kTextX - kColumnGap));
  canvas.Brush().SetColor(kGreyText);
  canvas.Font().SetSize(12);
  canvas.TextOut(L + kTextX, T + 30,
                 FitWidth(canvas, row.DetailText(),
                          StateTextX(row, recordsMissing || waitsForLogin || waitsForAccount) - kTextX - kColumnGap));
  canvas.Font().SetSize(13);

  const int32_t bx = L + kButtonX;
  const int32_t iconTop = T + (B - T - IconHeight(kDelete0)) / 2;
  const int32_t buttonW = IconWidth(kStart0), buttonH = IconHeight(kStart0);
  const LRect button(bx, iconTop + scrollOffset, bx + buttonW, iconTop + buttonH + scrollOffset);
  auto stateText = [&](int32_t x, const WideString& text) { canvas.DrawTextVCenter(LRect(L + x, T, Rt, B), text); };
  const LRect messageRoom(L + kProgressTextX, T, bx - kColumnGap, B);
  // A waiting or finished row's state, or why objects of its study still wait.
  const auto settledState = [&](uint32_t color, const char16_t* text) {
    if (recordsMissing) {
      canvas.Brush().SetColor(kRedText);
      DrawStateMessage(canvas, messageRoom, row.ErrorInfo);
      return;
    }
    canvas.Brush().SetColor(color);
    canvas.Font().SetStyle(LFont::kBold);
    stateText(kStateTextX, text);
  };
  if (waitsForLogin) {
    const WideString failure = Uploader().LastLoginFailure();
    canvas.Brush().SetColor(failure.empty() ? kWaitingText : kRedText);
    DrawStateMessage(canvas, messageRoom, LUploadRow::LoginWaitText(failure));
    e.StartRect = e.PauseRect = LRect();
    if (state == LUpQueueData::kReceiving) {
      e.DeleteRect = LRect();
      return;
    }
  } else if (waitsForAccount) {
    canvas.Brush().SetColor(kWaitingText);
    DrawStateMessage(canvas, messageRoom, AccountWaitText(e.AccountAwaited));
    e.StartRect = e.PauseRect = LRect();
  }
  switch (waitsForLogin || waitsForAccount ? -1 : state) {
    case LUpQueueData::kReceiving: {
      // Objects of it that are not recorded yet (a full disk) are said, not hidden behind the state,
      // and so is a study whose objects take the account's UIDs, or why they cannot yet.
      bool settleFailed = false;
      const WideString settling = SettleStateText(e, row.ErrorInfo, settleFailed);
      if (IsUnrecordedReport(row.ErrorInfo) || settleFailed) {
        canvas.Brush().SetColor(kRedText);
        DrawStateMessage(canvas, messageRoom, row.ErrorInfo);
      } else if (!settling.empty()) {
        canvas.Brush().SetColor(kWaitingText);
        DrawStateMessage(canvas, messageRoom, settling);
      } else {
        stateText(kReceivingTextX, u"DICOM 接收中...");
      }
      e.StartRect = e.PauseRect = e.DeleteRect = LRect();
      break;
    }
    case LUpQueueData::kWaiting:
      settledState(kWaitingText, u"等待");
      canvas.DrawImage(bx, iconTop, Icon(hovered && hoverPart == 3 ? kStart1 : kStart0), 1.0f);
      e.StartRect = button;
      e.PauseRect = LRect();
      break;
    case LUpQueueData::kUploading:
      // A stall is trouble as a failed try is: red, in the message room.
      if (statusText.empty() && row.StalledSeconds == 0) {
        canvas.Brush().SetColor(kGreyText);
        stateText(kProgressTextX, row.UploadingText());
      } else if (statusText.empty()) {
        canvas.Brush().SetColor(kRedText);
        DrawStateMessage(canvas, messageRoom, row.UploadingText());
      } else {
        canvas.Brush().SetColor(kRedText);
        DrawStateMessage(canvas, messageRoom, statusText);
      }
      canvas.DrawImage(bx, iconTop, Icon(hovered && hoverPart == 4 ? kStop1 : kStop0), 1.0f);
      e.PauseRect = button;
      e.StartRect = LRect();
      break;
    case LUpQueueData::kFailed:
      if (!row.ErrorInfo.empty()) {
        canvas.Brush().SetColor(kRedText);
        DrawStateMessage(canvas, messageRoom, LUploadRow::RetryText(row.ErrorInfo, NextProbeAt(e)));
      }
      e.StartRect = e.PauseRect = LRect();
      break;
    case LUpQueueData::kFinished:
      settledState(kFinishedText, u"完成");
      e.StartRect = e.PauseRect = LRect();
      break;
    default:
      break;
  }

  if (state == LUpQueueData::kReceiving) return;
  const int32_t dx = L + kDeleteX;
  const int32_t dy = T + (B - T - IconHeight(kDelete0)) / 2;
  e.DeleteRect = LRect(dx, dy + scrollOffset, dx + IconWidth(kDelete0), dy + IconHeight(kDelete0) + scrollOffset);
  canvas.DrawImage(dx, dy, Icon(hovered && hoverPart == 5 ? kDelete1 : kDelete0), 1.0f);
}

void LUploadList::PaintScrollBar(LCanvas& canvas) {
  if (!scrollBarVisible) return;
  const LRect view = LocalRect();
  const bool pressed = mouseDown && (hoverPart == 0 || hoverPart == 1);
  if (!pressed && contentHeight > view.bottom - view.top) {
    const int32_t height = view.bottom - view.top;
    scrollRatio = static_cast<float>(height) / static_cast<float>(contentHeight);
    int32_t thumbLength = static_cast<int32_t>(static_cast<float>(height) * scrollRatio);
    if (thumbLength < 30) {
      thumbLength = 30;
      scrollRatio = static_cast<float>(height - 30) / static_cast<float>(contentHeight - height);
    }
    trackRect = LRect(view.right - scrollBarWidth, view.top, view.right, view.bottom);
    const float thumbTop = static_cast<float>(scrollOffset) * scrollRatio;
    thumbRect = LRect(trackRect.left + 1, static_cast<int32_t>(thumbTop), view.right - 1,
                      static_cast<int32_t>(static_cast<float>(thumbLength) + thumbTop));
  }
  canvas.Brush().SetSolid();
  canvas.Pen().SetColor(backColor);
  canvas.Brush().SetColor(backColor);
  canvas.Rectangle(trackRect);
  if (uploadingRow >= 0 && static_cast<size_t>(uploadingRow) < entries.size()) {
    const int32_t top = static_cast<int32_t>(static_cast<float>(entries[uploadingRow]->RowRect.top) * scrollRatio);
    canvas.Brush().SetColor(statusText.empty() ? kMarker : kMarkerTrouble);
    canvas.Brush().SetOpacity(0.6f);
    canvas.Rectangle(LRect(thumbRect.left, top, thumbRect.right, top + 5));
    canvas.Brush().SetOpacity(1.0f);
  }
  canvas.Brush().SetColor(thumbHover ? 0x6E6E6E : trackHover ? 0x969696 : 0xBEBEBE);
  canvas.Brush().SetOpacity(0.4f);
  canvas.Rectangle(thumbRect);
  canvas.Brush().SetOpacity(1.0f);
}
