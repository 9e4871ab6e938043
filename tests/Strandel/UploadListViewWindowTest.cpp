// The upload list hosted in a view and driven through the window layer as the host drives it:
// pointer messages in client coordinates, the cursor query, the 400 ms timer with its tool tip and
// hover reset, and the paint pump. The back-buffer pictures for peer_upload_list_paint.sh are
// written here too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "../SysUtils/WindowTestSupport.h"
#include "Snapshot.h"
#include "Strandel/WindowExports.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/DeviceContext.h"
#include "SysUtils/InputState.h"
#include "UploadListViewFixture.h"

using window_test::kParentLeft;
using window_test::kParentTop;
using window_test::PumpUntil;
using window_test::RecordingWnd;

namespace {

std::mutex hostLock;
std::vector<WideString> hostTexts;

void HostReceives(void*, const char16_t* text) {
  std::lock_guard<std::mutex> guard(hostLock);
  hostTexts.push_back(WideString(text));
}

std::vector<WideString> HostTexts() {
  std::lock_guard<std::mutex> guard(hostLock);
  return hostTexts;
}

struct HostedList {
  RecordingWnd parent;
  LWindowObject* view = nullptr;
  ViewList* list = nullptr;

  HostedList(int32_t width, int32_t height) {
    {
      std::lock_guard<std::mutex> guard(hostLock);
      hostTexts.clear();
    }
    EXPECT_TRUE(parent.Create(nullptr, LRect(kParentLeft, kParentTop, kParentLeft + width, kParentTop + height), WS_VISIBLE));
    view = static_cast<LWindowObject*>(IWinControl_Open(parent.Handle(), u"NoContentMode", HostReceives));
    if (!view) return;
    list = new ViewList(view);
    list->forwardMessages = true;
    view->SetContent(list);
  }
  ~HostedList() { IWinControl_Close(view); }

  LUpQueueData* Add(const std::string& uid, int32_t state) {
    LUpQueueData* e = list->Add(uid, state);
    view->SetNeedPaint(true);
    return e;
  }
  void PumpPaint() { PumpUntil([&] { return !view->NeedPaint(); }, 2000); }
  // A pointer message at a position in the view, with the cursor put there first.
  void Mouse(uint32_t message, int32_t x, int32_t y, WPARAM keys = 0) {
    SetCursorPos(kParentLeft + x, kParentTop + y);
    SendMessage(view->Handle(), message, keys, MakeLParam(x, y));
  }
  int32_t CursorShape() {
    SetCursor(LoadCursor(IDC_ARROW));
    SendMessage(view->Handle(), WM_SETCURSOR, WindowHandleValue(view->Handle()), 0);
    return CursorId(GetCursor());
  }
  LPoint Centre(const LRect& r) const {
    return LPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2 - list->scrollOffset};
  }
  bool Save(const std::string& path) { return SaveDeviceContextPng(*GetDC(view->Handle()), path); }
};

bool Has(const std::vector<WideString>& texts, const WideString& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

TEST(UploadListWindow, PointerThroughTheWindowLayer) {
  HostedList v(800, 300);
  ASSERT_NE(v.list, nullptr);
  LUpQueueData* finished = v.Add("1.2.1", LUpQueueData::kFinished);
  LUpQueueData* waiting = v.Add("1.2.2", LUpQueueData::kWaiting);
  v.PumpPaint();
  ASSERT_FALSE(waiting->StartRect == LRect()) << "the paint pump painted the rows";

  // Resting on the start button: the hand, a repaint, and the tip once on the third tick.
  const LPoint start = v.Centre(waiting->StartRect);
  v.Mouse(WM_MOUSEMOVE, start.x, start.y);
  EXPECT_TRUE(v.view->NeedPaint());
  EXPECT_EQ(v.CursorShape(), IDC_HAND);
  const int32_t rested = v.list->ticks;
  const WideString tip = uR"({"info":"开始上传","command":329})";
  ASSERT_TRUE(PumpUntil([&] { return Has(HostTexts(), tip); }, 2500));
  EXPECT_EQ(v.list->ticks - rested, 3) << "on the third tick";
  PumpUntil([&] { return v.list->ticks >= rested + 6; }, 2500);
  EXPECT_EQ(HostTexts().size(), 1u) << "once";

  // The row body: the arrow, and the tip is hidden at the next tick.
  v.Mouse(WM_MOUSEMOVE, 20, 20);
  EXPECT_EQ(v.CursorShape(), IDC_ARROW);
  ASSERT_TRUE(PumpUntil([&] { return Has(HostTexts(), uR"({"info":"","command":329})"); }, 1000));

  // Delete on the waiting row asks the host; on the finished row it runs at once.
  const LPoint askDelete = v.Centre(waiting->DeleteRect);
  v.Mouse(WM_MOUSEMOVE, askDelete.x, askDelete.y);
  v.Mouse(WM_LBUTTONDOWN, askDelete.x, askDelete.y, MK_LBUTTON);
  v.Mouse(WM_LBUTTONUP, askDelete.x, askDelete.y);
  EXPECT_TRUE(Has(HostTexts(), uR"({"command":117,"message":"数据未开始上传，是否取消本次任务？","type":"warning"})"));
  EXPECT_TRUE(v.list->commands.empty());
  const LPoint doDelete = v.Centre(finished->DeleteRect);
  const size_t sent = HostTexts().size();
  v.Mouse(WM_MOUSEMOVE, doDelete.x, doDelete.y);
  v.Mouse(WM_LBUTTONDOWN, doDelete.x, doDelete.y, MK_LBUTTON);
  v.Mouse(WM_LBUTTONUP, doDelete.x, doDelete.y);
  EXPECT_EQ(v.list->commands, std::vector<int32_t>{117});
  EXPECT_EQ(v.list->pendingRow, 0);
  EXPECT_EQ(HostTexts().size(), sent) << "no question for a finished row";

  // Leaving the view clears the hover within one timer period.
  v.Mouse(WM_MOUSEMOVE, 20, 20);
  v.PumpPaint();
  SetCursorPos(kParentLeft + 900, kParentTop + 20);
  const int32_t left = v.list->ticks;
  ASSERT_TRUE(PumpUntil([&] { return v.list->hoverPart == 6 && v.list->hoverRow == -1; }, 2000));
  EXPECT_EQ(v.list->ticks, left + 1) << "cleared by the first tick of the 400 ms timer";
  EXPECT_TRUE(v.view->NeedPaint());
}

// Run by peer_upload_list_paint.sh: LIST_VIEW_OUT names the folder that receives the pictures the
// script probes with PIL.
// A red message wider than its room takes two lines, broken between words: the first ends at a
// "，", "：" or ":" or before a space, and the two lines hold the whole message.
TEST(UploadListWindow, ALongMessageBreaksBetweenWords) {
  HostedList v(800, 120);
  ASSERT_NE(v.list, nullptr);
  const std::u16string why =
      u"存储拒绝了请求，请检查存储区域：wrong region (the bucket is in eu-west-2): HTTP 301 PermanentRedirect";
  LUpQueueData* failed = v.Add("1.2.1", LUpQueueData::kFailed);
  failed->ErrorInfo = why;
  v.PumpPaint();
  std::vector<std::u16string> lines;
  for (const LDrawnText& item : GetDC(v.view->Handle())->DrawnTexts().Items()) {
    std::u16string text = item.text;
    if (!text.empty() && text.back() == u'…') text.pop_back();
    if (!text.empty() && text != why && why.find(text) != std::u16string::npos) lines.push_back(text);
  }
  ASSERT_EQ(lines.size(), 2u);
  const size_t end = lines[0].size();
  ASSERT_EQ(why.compare(0, end, lines[0]), 0) << "the first line is the message's start";
  const char16_t last = lines[0].back(), next = why[end];
  EXPECT_TRUE(next == u' ' || next == u'（' || last == u'，' || last == u'：' || last == u':')
      << "the first line ends inside a word";
  size_t rest = end;
  while (rest < why.size() && why[rest] == u' ') ++rest;
  EXPECT_EQ(why.compare(rest, lines[1].size(), lines[1]), 0) << "the second line goes on from there";
}

TEST(UploadListViewPeer, BackBufferPictures) {
  const char* out = std::getenv("LIST_VIEW_OUT");
  if (!out) GTEST_SKIP() << "needs the folder of peer_upload_list_paint.sh";
  const std::string folder = std::string(out) + "/";
  {
    HostedList v(800, 300);
    v.PumpPaint();
    EXPECT_TRUE(v.Save(folder + "empty.png"));
    v.list->loading = true;
    v.list->loadIndex = 7;
    v.list->loadTotal = 10;
    v.view->SetNeedPaint(true);
    v.PumpPaint();
    EXPECT_TRUE(v.Save(folder + "loading.png"));
  }
  {
    HostedList v(800, 330);
    LUpQueueData* failed = v.Add("1.2.1", LUpQueueData::kFailed);
    failed->ErrorInfo = u"上传失败";
    LUpQueueData* finished = v.Add("1.2.2", LUpQueueData::kFinished);
    finished->FinishTime = LDateTime(2026, 3, 4, 5, 6, 7);
    LUpQueueData* uploading = v.Add("1.2.3", LUpQueueData::kUploading);
    uploading->Progress = 42.7f;
    uploading->LeftTime = LDateTime(65.0 / 86400.0);
    uploading->RunDoneSize = 1048576;  // a time left is told once bytes of the run were counted
    uploading->Speed = 12800;
    uploading->FileSize = 100;
    uploading->DataSize = 3 * 1048576;
    LUpQueueData* paused = v.Add("1.2.4", LUpQueueData::kWaiting);
    paused->Position = 3;
    paused->Progress = 30.0f;
    paused->FileSize = 12;
    paused->DataSize = 524288;
    v.Add("1.2.5", LUpQueueData::kWaiting);
    v.Add("1.2.6", LUpQueueData::kReceiving);
    v.PumpPaint();
    EXPECT_TRUE(v.Save(folder + "states.png"));
  }
  {
    HostedList v(800, 120);
    v.Add("1.2.1", LUpQueueData::kWaiting);
    v.Add("1.2.2", LUpQueueData::kWaiting);
    v.Add("1.2.3", LUpQueueData::kFinished);
    v.PumpPaint();
    EXPECT_TRUE(v.Save(folder + "three.png"));
  }
  {
    HostedList v(800, 500);
    for (int32_t i = 0; i < 800; ++i) v.list->entries.push_back(new LUpQueueData);
    v.list->Layout();
    v.view->SetNeedPaint(true);
    v.PumpPaint();
    EXPECT_TRUE(v.Save(folder + "many.png"));
  }
}
