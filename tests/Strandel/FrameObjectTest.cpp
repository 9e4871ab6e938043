// The frame window: cross-thread messages, following the parent, input translation and timers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../SysUtils/WindowTestSupport.h"
#include "CapturingLogSink.h"
#include "Strandel/FrameObject.h"
#include "SysUtils/InputState.h"
#include "SysUtils/JSON.h"
#include "SysUtils/MemoryStream.h"

using window_test::PumpUntil;
using window_test::RecordingWnd;

namespace {

// Keeps whatever the frame hands to its virtual methods so a test can compare it later. Nothing
// here is locked: the tests read these fields on the thread that pumps the loop, which must also
// be the thread the callbacks run on.
class TestFrame : public LFrameObject {
 public:
  int sizes = 0;
  std::vector<uint32_t> timers;
  std::vector<std::pair<int32_t, int32_t>> messages;  // (sender, sequence)
  std::vector<std::thread::id> deliveredOn;
  WideString lastText;
  std::string lastData;
  uint8_t wheelFlags = 0;
  int32_t wheelDelta = 0;
  LPoint wheelPoint;

  void OnSize() override { ++sizes; }
  void OnTimer(uint32_t id) override { timers.push_back(id); }
  std::vector<std::pair<char, uint8_t>> buttons;  // ('d'own, 'u'p, 'c'lick twice) and flags
  void OnMouseDown(uint8_t flags, const LPoint&) override { buttons.emplace_back('d', flags); }
  void OnMouseUp(uint8_t flags, const LPoint&) override { buttons.emplace_back('u', flags); }
  void OnDblClick(uint8_t flags, const LPoint&) override { buttons.emplace_back('c', flags); }
  void OnMouseWheel(uint8_t flags, int32_t delta, const LPoint& point) override {
    wheelFlags = flags;
    wheelDelta = delta;
    wheelPoint = point;
  }
  // Copies the text and bytes out, since a test looks at them after this call has returned. The
  // stream is used without a null check, so a message sent without data relies on arriving with an
  // empty stream.
  void OnUserMessage(const LJSON& message, LStream* data) override {
    LJSON& m = const_cast<LJSON&>(message);
    messages.emplace_back(m.Get("sender").GetInt(), m.Get("seq").GetInt());
    deliveredOn.push_back(std::this_thread::get_id());
    lastText = m.Get("text").GetString();
    lastData.assign(data->GetSize(), '\0');
    // Rewinds first, because a stream that was just written to may stand at its end and would then
    // give no bytes.
    data->SetPosition(0);
    if (!lastData.empty()) data->Read(lastData.data(), static_cast<uint32_t>(lastData.size()));
  }
};

// A host window at (100, 50) on the screen whose client area the frames fill.
struct HostWindow {
  RecordingWnd window;
  // The rectangle takes edges, not a size: the default 300 x 200 becomes (100, 50, 400, 250). The
  // offset from the screen's origin lets a test tell screen coordinates from client ones.
  HostWindow(int32_t width = 300, int32_t height = 200) {
    EXPECT_TRUE(window.Create(nullptr, LRect(100, 50, 100 + width, 50 + height), WS_VISIBLE));
  }
  HWND Handle() const { return window.Handle(); }
};

// GetClientRect puts the top left corner at (0, 0), so the right and bottom edges are the width
// and height.
LRect SizeOf(HWND hwnd) {
  LRect rect;
  GetClientRect(hwnd, rect);
  return rect;
}

}  // namespace

TEST(LFrameObject, MessagesFromEightThreadsArriveOnceInOrderOnTheWindowThread) {
  HostWindow host;
  TestFrame frame;
  ASSERT_TRUE(frame.Create(host.Handle(), true));
  constexpr int kThreads = 8, kPerThread = 20000;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable t is captured by value, as it changes while the threads run; the frame is
    // shared by reference.
    senders.emplace_back([&frame, t] {
      for (int i = 0; i < kPerThread; ++i) {
        LJSON message;
        message.Set(u"sender").SetInt(t);
        message.Set(u"seq").SetInt(i);
        frame.UserMessage(message);
      }
    });
  }
  // Pumps while the senders are still posting, until all 8 x 20000 = 160000 messages have been
  // delivered or two minutes pass.
  ASSERT_TRUE(PumpUntil([&] { return frame.messages.size() == size_t(kThreads) * kPerThread; }, 120000));
  for (auto& s : senders) s.join();
  // Holds the sequence number due next from each sender. If sender 3 delivered 0, 1, 3, the last
  // would meet an expected 2 and fail; a repeat fails the same way. Messages of different senders
  // may interleave freely.
  std::vector<int32_t> next(kThreads, 0);
  for (const auto& [sender, seq] : frame.messages) {
    ASSERT_EQ(seq, next[sender]) << "sender " << sender;
    ++next[sender];
  }
  for (const auto& id : frame.deliveredOn) ASSERT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(LFrameObject::WaitingMessageCount(), 0u);
}

TEST(LFrameObject, CrossThreadMessageIsADeepCopyOfTextAndData) {
  HostWindow host;
  TestFrame frame;
  ASSERT_TRUE(frame.Create(host.Handle(), true));
  // The join comes before the first pump, so the message and stream are already freed when
  // delivery happens. A queue that kept only their addresses would read freed memory.
  std::thread([&] {
    auto message = std::make_unique<LJSON>();
    message->Set(u"text").SetString(u"中文 text");
    auto data = std::make_unique<LMemoryStream>();
    data->Write("payload");
    frame.UserMessage(*message, data.get());
    // The caller's objects go at once.
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return !frame.messages.empty(); }, 5000));
  EXPECT_EQ(frame.lastText, WideString(u"中文 text"));
  EXPECT_EQ(frame.lastData, "payload");
}

TEST(LFrameObject, SameThreadMessageIsDeliveredBeforeTheCallReturns) {
  HostWindow host;
  TestFrame frame;
  ASSERT_TRUE(frame.Create(host.Handle(), false));
  LJSON message;
  message.Set(u"seq").SetInt(7);
  // No pumping follows, so the count checked next can only come from a delivery made inside this
  // call.
  frame.UserMessage(message);
  ASSERT_EQ(frame.messages.size(), 1u);
  EXPECT_EQ(frame.messages[0].second, 7);
}

TEST(LFrameObject, MessagesForADestroyedFrameAreDroppedAndNothingIsLeft) {
  CapturingLogSink log;
  HostWindow host;
  auto frame = std::make_unique<TestFrame>();
  ASSERT_TRUE(frame->Create(host.Handle(), true));
  // Taken while the frame lives, because the target is used after the frame is gone.
  const LFrameTarget stale = frame.get();
  // Sent from another thread so that the messages are queued instead of delivered directly; with
  // no pumping, all 50 are still waiting after the join.
  std::thread([&] {
    for (int i = 0; i < 50; ++i) {
      LJSON message;
      message.Set(u"command").SetInt(3505);
      frame->UserMessage(message);
    }
  }).join();
  EXPECT_EQ(LFrameObject::WaitingMessageCount(), 50u);
  frame.reset();  // before the loop ever ran
  EXPECT_EQ(LFrameObject::WaitingMessageCount(), 0u);
  // A thread that kept the address hands it a message: looked up, dropped, logged.
  std::thread([&] {
    LJSON message;
    message.Set(u"command").SetInt(3505);
    LFrameObject::UserMessageTo(stale, message);
  }).join();
  EXPECT_TRUE(log.Contains(u"message dropped, command 3505"));
  // The condition is never true, so this simply runs the loop for 50 ms and lets anything still
  // posted be handled before the last count.
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(LFrameObject::WaitingMessageCount(), 0u);
}

TEST(LFrameObject, AMessageForAClosedFrameDoesNotReachANewFrameAtItsAddress) {
  CapturingLogSink log;
  HostWindow host;
  // Both frames in the same storage: the second has the first one's address for certain.
  alignas(TestFrame) unsigned char storage[sizeof(TestFrame)];
  auto* first = new (storage) TestFrame;
  ASSERT_TRUE(first->Create(host.Handle(), true));
  // Must be made before the destructor runs, so that it names the first frame and not merely the
  // address.
  const LFrameTarget closed = first;
  first->~TestFrame();
  auto* second = new (storage) TestFrame;
  ASSERT_TRUE(second->Create(host.Handle(), true));
  // Makes sure the test means something: the address is the same, yet the closed target must not
  // exist, so a target has to be told apart by more than its pointer.
  ASSERT_EQ(closed.frame, static_cast<LFrameObject*>(second));
  EXPECT_FALSE(LFrameObject::Exists(closed));
  const LFrameTarget open = second;
  std::thread([&] {
    // The closed target goes first. Once the message of sender 2 has arrived, a wrongly delivered
    // message of sender 1 would normally be there too, and the extra pumping afterwards catches a
    // late one.
    for (const auto& [target, sender] : {std::pair{closed, 1}, std::pair{open, 2}}) {
      LJSON message;
      message.Set(u"command").SetInt(3505);
      message.Set(u"sender").SetInt(sender);
      LFrameObject::UserMessageTo(target, message);
    }
  }).join();
  EXPECT_TRUE(PumpUntil([&] { return !second->messages.empty(); }, 2000));
  PumpUntil([] { return false; }, 50);
  ASSERT_EQ(second->messages.size(), 1u);
  EXPECT_EQ(second->messages[0].first, 2);
  EXPECT_TRUE(log.Contains(u"message dropped, command 3505"));
  // An object built by placement new is not destroyed on leaving the scope, so its destructor is
  // called by hand while the host window still exists.
  second->~TestFrame();
}

TEST(LFrameObject, FollowsItsParentsSizeAndReportsAMoveWithoutResizing) {
  // Placed at the screen's origin, so the child's position in it, such as (10, 20), is also its
  // screen position.
  RecordingWnd desktop;
  ASSERT_TRUE(desktop.Create(nullptr, LRect(0, 0, 1000, 800), WS_VISIBLE));
  RecordingWnd parent;
  ASSERT_TRUE(parent.Create(desktop.Handle(), LRect(10, 20, 310, 220), WS_VISIBLE | WS_CHILD));
  TestFrame frame;
  ASSERT_TRUE(frame.Create(parent.Handle(), true));
  EXPECT_EQ(SizeOf(frame.Handle()), LRect(0, 0, 300, 200));
  EXPECT_EQ(frame.ScreenRect(), LRect(10, 20, 310, 220));

  // Only the size changes here. The expected count of 1 also means that the sizing done at
  // creation did not call OnSize.
  MoveWindow(parent.Handle(), 10, 20, 400, 250, true);
  ASSERT_TRUE(PumpUntil([&] { return frame.sizes == 1; }, 2000));
  EXPECT_EQ(SizeOf(frame.Handle()), LRect(0, 0, 400, 250));

  // Only the position changes, from (10, 20) to (50, 60). OnSize is still expected, while the
  // client size stays 400 x 250.
  MoveWindow(parent.Handle(), 50, 60, 400, 250, true);
  ASSERT_TRUE(PumpUntil([&] { return frame.sizes == 2; }, 2000));
  EXPECT_EQ(frame.ScreenRect(), LRect(50, 60, 450, 310));
  EXPECT_EQ(SizeOf(frame.Handle()), LRect(0, 0, 400, 250));
  PumpUntil([] { return false; }, 60);
  EXPECT_EQ(frame.sizes, 2) << "one OnSize per change";
  EXPECT_TRUE(frame.timers.empty()) << "the internal timer never reaches OnTimer";
}

TEST(LFrameObject, FrameWithoutFollowingHasZeroSizeAndNoInternalTimer) {
  HostWindow host;
  TestFrame frame;
  ASSERT_TRUE(frame.Create(host.Handle(), false));
  EXPECT_EQ(SizeOf(frame.Handle()), LRect());
  EXPECT_EQ(frame.WindowDC(), nullptr);
  // The id of the internal timer is reserved: asking for it must leave no timer recorded and none
  // delivered.
  frame.SetTimer(kFollowParentTimer, 10);
  EXPECT_TRUE(frame.TimerIds().empty());
  MoveWindow(host.Handle(), 100, 50, 500, 400, true);
  PumpUntil([] { return false; }, 60);
  EXPECT_EQ(frame.sizes, 0);
  EXPECT_TRUE(frame.timers.empty());
}

TEST(LFrameObject, TimersAreRecordedDeliveredAndKilled) {
  HostWindow host;
  TestFrame frame;
  ASSERT_TRUE(frame.Create(host.Handle(), true));
  frame.SetTimer(7, 10);
  EXPECT_EQ(frame.TimerIds(), std::vector<uint32_t>{7});
  ASSERT_TRUE(PumpUntil([&] { return !frame.timers.empty(); }, 2000));
  EXPECT_EQ(frame.timers[0], 7u);
  frame.KillTimer(7);
  EXPECT_TRUE(frame.TimerIds().empty());
}

TEST(LFrameObject, SetTimerOnADestroyedWindowLogsIsNotWindow) {
  CapturingLogSink log;
  auto host = std::make_unique<HostWindow>();
  TestFrame frame;
  ASSERT_TRUE(frame.Create(host->Handle(), true));
  host.reset();  // destroys the frame's window with its parent
  frame.SetTimer(3, 10);
  EXPECT_TRUE(log.Contains(u"Is not Window."));
  // A timer that could not be set must not stay in the list of ids.
  EXPECT_TRUE(frame.TimerIds().empty());
}

TEST(LFrameObject, WheelPointArrivesInClientCoordinates) {
  HostWindow host;
  TestFrame frame;
  ASSERT_TRUE(frame.Create(host.Handle(), true));
  // The host at (100, 50) on the screen; the wheel turned at client point (30, 40) with ctrl held.
  const WPARAM wParam = (static_cast<WPARAM>(static_cast<uint16_t>(-120)) << 16) | MK_CONTROL;
  // The message carries screen coordinates: (130, 90) less the host's (100, 50) gives (30, 40).
  // The turn is the signed high word of wParam, so 0xFF88 has to come out as -120 and not 65416.
  SendMessage(frame.Handle(), WM_MOUSEWHEEL, wParam, MakeLParam(130, 90));
  EXPECT_EQ(frame.wheelPoint, (LPoint{30, 40}));
  EXPECT_EQ(frame.wheelDelta, -120);
  EXPECT_EQ(frame.wheelFlags, ssWheel | ssCtrl);
}

TEST(LFrameObject, ButtonsCarryTheirFlagAndCaptureTheMouseWhileHeld) {
  HostWindow host;
  TestFrame frame;
  ASSERT_TRUE(frame.Create(host.Handle(), true));
  SendMessage(frame.Handle(), WM_MBUTTONDOWN, MK_MBUTTON | MK_SHIFT, MakeLParam(5, 6));
  EXPECT_EQ(GetCapture(), frame.Handle());
  // Windows leaves the released button out of the key state, so wParam holds only shift here; the
  // middle flag has to come from the message itself.
  SendMessage(frame.Handle(), WM_MBUTTONUP, MK_SHIFT, MakeLParam(5, 6));
  EXPECT_EQ(GetCapture(), nullptr);
  SendMessage(frame.Handle(), WM_RBUTTONDBLCLK, MK_CONTROL, MakeLParam(5, 6));
  SendMessage(frame.Handle(), WM_LBUTTONDOWN, 0, MakeLParam(5, 6));
  // The left button went down with no matching up, so the capture is given back here and does not
  // outlast the test.
  ReleaseCapture();
  const std::vector<std::pair<char, uint8_t>> expected = {
      {'d', ssMiddle | ssShift}, {'u', ssMiddle | ssShift}, {'c', ssRight | ssCtrl}, {'d', ssLeft}};
  EXPECT_EQ(frame.buttons, expected);
}

// Only a whole number names a command: a text that merely starts with one runs nothing.
TEST(LFrameObject, CommandNumberIsAWholeNumberOrNone) {
  // Zero stands for no command.
  const struct {
    const char16_t* message;
    int32_t command;
  } cases[] = {
      {u"{\"command\":131}", 131},    {u"{\"command\":\"131\"}", 131}, {u"{\"command\":\"131x\"}", 0},
      {u"{\"command\":\"x131\"}", 0}, {u"{\"command\":\" 131\"}", 0},  {u"{\"command\":131.5}", 0},
      {u"{\"command\":\"\"}", 0},     {u"{\"command\":true}", 0},      {u"{\"command\":[131]}", 0},
      {u"{\"other\":131}", 0},        {u"[131]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideString(c.message).ToUtf8());
    LJSON message;
    // Each text must parse, even the bare array, so that a zero comes from CommandOf and not from
    // a failed load.
    ASSERT_TRUE(message.Load(c.message));
    EXPECT_EQ(LFrameObject::CommandOf(message), c.command);
  }
}
