// A view's paint cycle and input forwarding with a probe content: the back buffer kept over a move
// and rebuilt for a new size, the pump's copy onto the window, no painting without a size, points
// moved into screen coordinates, timers, cursor codes and a content that throws.
#include <gtest/gtest.h>

#include "../SysUtils/WindowTestSupport.h"
#include "CapturingLogSink.h"
#include "Graphics/Bitmap.h"
#include "ProbeContent.h"
#include "Strandel/WindowExports.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/DeviceContext.h"
#include "SysUtils/InputState.h"

using window_test::kParentLeft;
using window_test::kParentTop;
using window_test::PumpUntil;
using window_test::RecordingWnd;

namespace {

// A top-level parent at (100, 50) and a view over it whose content is a probe.
struct ProbeView {
  // Declared as a member so that it outlives the destructor body: the view is closed first, while
  // its parent window still exists.
  RecordingWnd parent;
  LWindowObject* view = nullptr;
  // Stays null when no probe was asked for or the view did not open, so tests assert on it before
  // using it.
  ProbeContent* probe = nullptr;

  explicit ProbeView(int32_t width = 320, int32_t height = 240, bool withProbe = true) {
    EXPECT_TRUE(parent.Create(nullptr, LRect(kParentLeft, kParentTop, kParentLeft + width, kParentTop + height), WS_VISIBLE));
    // A mode without content of its own.
    view = static_cast<LWindowObject*>(IWinControl_Open(parent.Handle(), u"NoContentMode", nullptr));
    if (view && withProbe) {
      probe = new ProbeContent(view);
      view->SetContent(probe);
    }
  }
  ~ProbeView() { IWinControl_Close(view); }

  // Returns when the view's rectangle matches the new parent rectangle, or after 2 seconds. The
  // outcome of the wait is not reported, so a view that failed to follow shows up in the caller's
  // own checks.
  void MoveParent(int32_t x, int32_t y, int32_t width, int32_t height) {
    MoveWindow(parent.Handle(), x, y, width, height, true);
    // The frame follows its parent on its next 10 ms step.
    PumpUntil([&] { return view->ContentRect() == LRect(x, y, x + width, y + height); }, 2000);
  }
  void PumpPaint() { PumpUntil([&] { return !view->NeedPaint(); }, 2000); }
  // The mask drops the top byte, so comparisons see only the three colour bytes. The point is
  // relative to the view's window, not the screen.
  uint32_t WindowPixel(int32_t x, int32_t y) { return GetDC(view->Handle())->GetPixel(x, y) & 0xFFFFFF; }
};

}  // namespace

TEST(ViewPainting, MoveKeepsTheBackBufferAndANewSizeRebuildsIt) {
  ProbeView v;
  ASSERT_NE(v.probe, nullptr);
  EXPECT_EQ(v.view->ContentRect(), LRect(kParentLeft, kParentTop, kParentLeft + 320, kParentTop + 240));
  EXPECT_EQ(v.probe->Rect(), v.view->ContentRect());
  v.PumpPaint();
  EXPECT_EQ(v.probe->paints, 1);
  EXPECT_EQ(v.WindowPixel(5, 5), 0xFFFFFFu) << "the white back buffer reached the window";

  // Kept only to compare addresses: an unchanged pointer after the move means the view still holds
  // the same buffer object.
  LBitmap* buffer = v.view->BackBuffer();
  v.MoveParent(140, 70, 320, 240);
  EXPECT_EQ(v.view->BackBuffer(), buffer);
  EXPECT_FALSE(v.view->NeedPaint());
  EXPECT_EQ(v.probe->Rect(), LRect(140, 70, 460, 310));
  // The condition is never true, so this pumps for the full 40 ms and gives a late, unwanted paint
  // time to happen before the count is checked.
  PumpUntil([] { return false; }, 40);
  EXPECT_EQ(v.probe->paints, 1) << "a move alone repaints nothing";

  v.MoveParent(140, 70, 400, 300);
  ASSERT_NE(v.view->BackBuffer(), nullptr);
  EXPECT_EQ(v.view->BackBuffer()->GetWidth(), 400u);
  EXPECT_EQ(v.view->BackBuffer()->GetHeight(), 300u);
  v.PumpPaint();
  EXPECT_EQ(v.probe->paints, 2);
  // This is the last pixel of the 400x300 area and lies outside the former 320x240, so a copy of
  // the old buffer could not have covered it.
  EXPECT_EQ(v.WindowPixel(399, 299), 0xFFFFFFu);
}

TEST(ViewPainting, ZeroSizeClientIsNotPaintedUntilItHasASize) {
  // One zero side is enough: the height is 200, yet nothing may be painted.
  ProbeView v(0, 200);
  ASSERT_NE(v.probe, nullptr);
  v.PumpPaint();
  PumpUntil([] { return false; }, 40);
  EXPECT_EQ(v.probe->paints, 0);
  // The test never asks for a paint itself; gaining a size has to be enough to trigger exactly
  // one.
  v.MoveParent(kParentLeft, kParentTop, 200, 100);
  v.PumpPaint();
  EXPECT_EQ(v.probe->paints, 1);
}

TEST(ViewPainting, InputReachesTheContentInScreenCoordinates) {
  ProbeView v;
  ASSERT_NE(v.probe, nullptr);
  HWND hwnd = v.view->Handle();
  struct Case {
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
    std::vector<ProbeContent::Event> events;
  };
  // A client point: with the parent at (100, 50), the content should see 100 + 10 = 110 and 50 +
  // 20 = 70.
  const LPARAM at = MakeLParam(10, 20);
  // An empty event list means the message must not reach the content, as for the middle button,
  // key up and mouse leave. The left release carries no button flag in wParam but is still
  // expected as ssLeft, so the button has to come from the message itself. A key event carries its
  // code, 65, in the place of x.
  const std::vector<Case> cases = {
      {WM_LBUTTONDOWN, MK_LBUTTON, at, {{u"down", ssLeft, 110, 70}}},
      {WM_LBUTTONUP, 0, at, {{u"up", ssLeft, 110, 70}}},
      {WM_RBUTTONDOWN, MK_RBUTTON | MK_CONTROL, at, {{u"down", ssRight | ssCtrl, 110, 70}}},
      {WM_MBUTTONDOWN, MK_MBUTTON, at, {}},
      {WM_MOUSEMOVE, MK_SHIFT, MakeLParam(0, 0), {{u"move", ssShift, 100, 50}}},
      {WM_LBUTTONDBLCLK, MK_LBUTTON, at, {{u"dblclick", ssLeft, 110, 70}}},
      // The wheel's point comes on the screen and reaches the content unchanged.
      {WM_MOUSEWHEEL, static_cast<WPARAM>(120) << 16, MakeLParam(115, 75), {{u"wheel", ssWheel, 115, 75}}},
      {WM_KEYDOWN, 65, 0, {{u"key", 0, 65, 0}}},
      {WM_KEYUP, 65, 0, {}},
      {WM_MOUSELEAVE, 0, 0, {}},
  };
  for (const Case& c : cases) {
    // The probe accumulates events, so each case starts empty and is compared with its own message
    // alone.
    v.probe->events.clear();
    SendMessage(hwnd, c.message, c.wParam, c.lParam);
    EXPECT_EQ(v.probe->events, c.events) << "message " << c.message;
  }
}

TEST(ViewPainting, TimersOtherThanThePumpGoToTheContent) {
  ProbeView v;
  ASSERT_NE(v.probe, nullptr);
  v.PumpPaint();
  // Drops the ids recorded while the first paint was pumped, leaving only the three sent below.
  v.probe->timers.clear();
  // Id 50 is the paint pump and must be kept from the content; 7, which the view does not use
  // itself, must still be forwarded. The ids are sent directly, without pumping in between.
  for (uint32_t id : {100u, 50u, 7u}) SendMessage(v.view->Handle(), WM_TIMER, id, 0);
  EXPECT_EQ(v.probe->timers, (std::vector<uint32_t>{100, 7}));
}

TEST(ViewPainting, CursorCodesChooseTheirShapes) {
  ProbeView v;
  ASSERT_NE(v.probe, nullptr);
  struct Case {
    int32_t code;
    int32_t shape;  // IDC_WAIT: left to default processing
  };
  // Codes 0 and 1 share the arrow. The last two cases, 8 and -1, sit just outside the handled
  // range of 0 to 7.
  for (const Case& c : {Case{0, IDC_ARROW}, Case{1, IDC_ARROW}, Case{2, IDC_SIZEALL}, Case{3, IDC_SIZENESW},
                        Case{4, IDC_SIZENS}, Case{5, IDC_SIZENWSE}, Case{6, IDC_SIZEWE}, Case{7, IDC_HAND},
                        Case{8, IDC_WAIT}, Case{-1, IDC_WAIT}}) {
    v.probe->cursor = c.code;
    // Resets the cursor before each case. No handled code maps to the wait shape, so a shape left
    // over from the previous case cannot make this one pass.
    SetCursor(LoadCursor(IDC_WAIT));
    const LRESULT handled = SendMessage(v.view->Handle(), WM_SETCURSOR, WindowHandleValue(v.view->Handle()), 0);
    EXPECT_EQ(CursorId(GetCursor()), c.shape) << "code " << c.code;
    EXPECT_EQ(handled != 0, c.shape != IDC_WAIT) << "code " << c.code;
  }
}

TEST(ViewPainting, ContentThatThrowsIsLoggedAndTheViewGoesOn) {
  // Declared before the view so that the sink is still there while the view closes.
  CapturingLogSink log;
  ProbeView v;
  ASSERT_NE(v.probe, nullptr);
  // Finishes the first paint before the counters are read, so it is not counted among the throwing
  // ones.
  v.PumpPaint();
  // The view's own content timer may also fire (and throw) on a slow machine: every throw counts.
  const int paints0 = v.probe->paints, resizes0 = v.probe->resizes;
  const size_t timers0 = v.probe->timers.size();
  v.probe->throws = ProbeContent::Throw::kStandard;
  v.view->SetNeedPaint(true);
  v.PumpPaint();
  SendMessage(v.view->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(1, 1));
  SendMessage(v.view->Handle(), WM_TIMER, 100, 0);
  // The new size makes the content's resize throw too, and may bring a further paint with it.
  v.MoveParent(kParentLeft, kParentTop, 200, 200);
  const int paintsThrown = v.probe->paints - paints0, resizesThrown = v.probe->resizes - resizes0;
  const size_t timersThrown = v.probe->timers.size() - timers0;
  EXPECT_GE(paintsThrown, 1);
  EXPECT_GE(resizesThrown, 1);
  EXPECT_GE(timersThrown, 1u);
  size_t logged = 0;
  for (const auto& r : log.Records()) logged += r.text.Contains(u"probe failed");
  // The 1 is the single button press, which none of the three counters includes. With two paints,
  // one resize and one timer, for example, 2 + 1 + 1 + 1 = 5 records are due. Comparing with the
  // counted calls keeps the check exact even when extra timers fire.
  EXPECT_EQ(logged, paintsThrown + resizesThrown + timersThrown + 1) << "paint, press, timer and resize";
  v.probe->throws = ProbeContent::Throw::kNone;
  // Read afresh, because the number of paints that threw varies from run to run.
  const int paints = v.probe->paints;
  v.view->SetNeedPaint(true);
  v.PumpPaint();
  EXPECT_EQ(v.probe->paints, paints + 1);
}

TEST(ViewPainting, ViewWithoutContentIgnoresEventsAndKeepsTheDefaultCursor) {
  ProbeView v(320, 240, false);
  ASSERT_EQ(v.view->Content(), nullptr);
  PumpUntil([] { return false; }, 40);
  // The view has a full 320x240 size here, so it is the lack of content that leaves it without a
  // buffer.
  EXPECT_EQ(v.view->BackBuffer(), nullptr);
  SetCursor(LoadCursor(IDC_WAIT));
  EXPECT_EQ(SendMessage(v.view->Handle(), WM_SETCURSOR, WindowHandleValue(v.view->Handle()), 0), 0);
  EXPECT_EQ(CursorId(GetCursor()), IDC_WAIT);
  // Nothing is checked after these two sends: the test passes if the view copes with input and a
  // timer while its content is null.
  SendMessage(v.view->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(1, 1));
  SendMessage(v.view->Handle(), WM_TIMER, 100, 0);
}
