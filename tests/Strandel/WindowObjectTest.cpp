// Views: notifications to the host, routing of internal numbers, the one-view-per-parent rule and
// the window exports' results.
#include <gtest/gtest.h>

#include <thread>

#include "../SysUtils/WindowTestSupport.h"
#include "CapturingLogSink.h"
#include "ProbeContent.h"
#include "Strandel/WindowExports.h"
#include "Strandel/WindowObjectPool.h"
#include "SysUtils/JSON.h"

using window_test::PumpUntil;
using window_test::RecordingWnd;

namespace {

// Global because the host callback is a plain function pointer and cannot carry state. It has no
// lock, so Collect must run on the thread that pumps and reads it.
std::vector<WideString> notifications;

void Collect(void* view, const char16_t* text) { notifications.emplace_back(text); }

struct Parent {
  RecordingWnd window;
  // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
  // used in a constructor.
  Parent() { EXPECT_TRUE(window.Create(nullptr, LRect(0, 0, 320, 240), WS_VISIBLE)); }
  HWND Handle() const { return window.Handle(); }
};

// Takes the path from the view towards the host; commands in the other direction go through
// IWinControl_Execute.
void Send(LWindowObject* view, int32_t n) {
  LJSON message;
  message.Set(u"command").SetInt(n);
  view->UserMessage(message);
}

}  // namespace

// The numbers sit on both sides of each limit: 3500 to 3999 stay inside, while 3499 and 4000 are
// passed on.
TEST(LWindowObject, InternalNumbersStayInsideOthersReachTheHost) {
  notifications.clear();
  Parent parent;
  auto* view = static_cast<LWindowObject*>(IWinControl_Open(parent.Handle(), u"Viewer", Collect));
  ASSERT_NE(view, nullptr);
  // The thread is joined before anything is pumped, so UserMessage must not wait for the window's
  // thread when called from another one; otherwise the join would never return.
  std::thread([&] {
    for (int32_t n : {3499, 3500, 3600, 3999, 4000}) Send(view, n);
  }).join();
  ASSERT_TRUE(PumpUntil([] { return notifications.size() >= 2; }, 5000));
  // Two notifications have arrived by now; the extra 50 ms would let a wrongly forwarded internal
  // number show up as a third.
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(notifications, (std::vector<WideString>{u"{\"command\":3499}", u"{\"command\":4000}"}));
  IWinControl_Close(view);
}

TEST(LWindowObject, TheHostCannotSendInternalNumbers) {
  Parent parent;
  auto* view = static_cast<LWindowObject*>(IWinControl_Open(parent.Handle(), u"Viewer", nullptr));
  ASSERT_NE(view, nullptr);
  auto* probe = new ProbeContent(view);
  probe->throws = ProbeContent::Throw::kStandard;  // a command that reaches it is logged as failed
  view->SetContent(probe);
  struct Case {
    const char16_t* text;
    bool refused;
  };
  // Covers both edges of the internal range, and a number given as a string, which must be refused
  // just like a plain one.
  const Case cases[] = {
      {u"{\"command\":3499}", false},
      {u"{\"command\":3500}", true},
      {u"{\"command\":3510,\"file\":\"/etc/passwd\",\"StudyUID\":\"1.2\"}", true},
      {u"{\"command\":\"3511\"}", true},
      {u"{\"command\":3999}", true},
      {u"{\"command\":4000}", false},
  };
  for (const Case& c : cases) {
    // A new sink for each case, so that a message logged by an earlier command cannot satisfy this
    // one. Each case must log exactly one of the two texts: refused, or failed in the probe.
    CapturingLogSink log;
    IWinControl_Execute(view, c.text);
    EXPECT_EQ(log.Contains(u"Internal command refused from the host"), c.refused) << WideString(c.text).ToUtf8();
    EXPECT_EQ(log.Contains(u"probe failed"), !c.refused) << WideString(c.text).ToUtf8();
  }
  IWinControl_Close(view);
}

TEST(LWindowObject, CallbackThatThrowsIsLoggedAndTheViewGoesOn) {
  CapturingLogSink log;
  Parent parent;
  void* view = IWinControl_Open(parent.Handle(), u"Viewer", [](void*, const char16_t*) { throw std::runtime_error("boom"); });
  // 310 is outside the internal range, so it goes to the host. It is sent from the test's own
  // thread and the log is checked without pumping, so the callback has to run within this call.
  Send(static_cast<LWindowObject*>(view), 310);
  EXPECT_TRUE(log.Contains(u"An std exception error!boom"));
  IWinControl_Close(view);
}

TEST(LWindowObject, OneViewPerParentCaseInsensitiveModesAndReopen) {
  CapturingLogSink log;
  Parent parent;
  void* first = IWinControl_Open(parent.Handle(), u"Password", nullptr);
  ASSERT_NE(first, nullptr);
  LRect rect;
  GetClientRect(GetWindow(parent.Handle(), GW_CHILD), rect);
  EXPECT_EQ(rect, LRect()) << "a Password view has zero size";
  // The second view is refused with null while the first is open, although the mode is spelt
  // differently.
  EXPECT_EQ(IWinControl_Open(parent.Handle(), u"password", nullptr), nullptr);
  // The message says that two or more objects cannot be created on the same window handle,
  // followed by the mode as the caller spelt it.
  EXPECT_TRUE(log.Contains(u"不能在同一个窗口句柄上创建两个以上的对像:password"));
  // A third spelling finds the first view alone, so the refused attempt left no entry in the pool.
  EXPECT_EQ(LWindowObjectPool::Instance().Views(u"PASSWORD"), std::vector<LWindowObject*>{static_cast<LWindowObject*>(first)});
  IWinControl_Close(first);
  // Closing must release the parent at once, or the reopening below would be refused as well.
  EXPECT_FALSE(LWindowObjectPool::Instance().CarriesView(parent.Handle()));
  void* second = IWinControl_Open(parent.Handle(), u"PassWord", nullptr);
  EXPECT_NE(second, nullptr);
  IWinControl_Close(second);
}

TEST(LWindowObject, ExecuteRepliesOfViewsWithoutContent) {
  Parent parent;
  void* view = IWinControl_Open(parent.Handle(), u"Password", nullptr);
  struct Case {
    const char16_t* text;
    const char16_t* reply;
  };
  // Unhandled commands, text that is not JSON and empty text all get the reply "null". A null
  // view, checked after the loop, gives an empty string instead.
  for (const Case& c : {Case{u"{\"command\":999}", u"null"}, Case{u"{\"command\":110}", u"null"},
                        Case{u"{\"command\":\"122\"}", u"null"}, Case{u"not json", u"null"}, Case{u"", u"null"}})
    EXPECT_EQ(WideString(IWinControl_Execute(view, c.text)), WideString(c.reply)) << WideString(c.text).ToUtf8();
  EXPECT_EQ(WideString(IWinControl_Execute(nullptr, u"{\"command\":1}")), WideString(u""));
  IWinControl_Close(nullptr);
  IWinControl_Close(view);
}

TEST(LWindowObject, UnknownModeFollowsItsParentAndRunsThePaintTimers) {
  Parent parent;
  auto* view = static_cast<LWindowObject*>(IWinControl_Open(parent.Handle(), u"NoSuchMode", nullptr));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->FollowParent());
  EXPECT_EQ(view->Content(), nullptr);
  // The order matters in this comparison: 100, the id that is passed on to content, comes before
  // 50, the paint pump.
  EXPECT_EQ(view->TimerIds(), (std::vector<uint32_t>{100, 50}));
  LRect rect;
  GetClientRect(view->Handle(), rect);
  // The view takes the parent's full client size on opening, unlike a Password view, which stays
  // at zero.
  EXPECT_EQ(rect, LRect(0, 0, 320, 240));
  IWinControl_Close(view);
}
