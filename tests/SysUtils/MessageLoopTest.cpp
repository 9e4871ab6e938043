/*
 * Checks the message queue behind hidden windows: posted messages, timers, quitting, sending
 * across threads, filters, and what is dropped when a window or its thread ends. Messages go in
 * through PostMessage or SetTimer and come out through PeekMessage, GetMessage or PumpUntil;
 * DispatchMessage then hands them to the window, where RecordingWnd records them and its handler
 * supplies the result. Tests concerned only with what the queue yields, and in which order, read
 * it without dispatching. Apart from the last test, windows are made and read on the test's own
 * thread, and other threads only post or send.
 */
#include "SysUtils/MessageLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "WindowTestSupport.h"

using window_test::PumpUntil;
using window_test::RecordingWnd;

namespace {

// Numbers from WM_USER up are left to applications, so no system message is mistaken for it. The
// filter test also uses the numbers just above this one.
constexpr uint32_t kPing = WM_USER + 1;

TEST(MessageLoopTest, PostsFromEightThreadsArriveOnceInPerThreadOrder) {
  RecordingWnd window;
  ASSERT_TRUE(window.CreateHidden());
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      // wParam names the poster and lParam counts its posts, so order can be checked per thread
      // however the threads interleave.
      for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(PostMessage(window.Handle(), kPing, t, i));
    });
  // Pumps before joining, so the queue is emptied while the posters are still filling it. 8 * 2000
  // = 16000 pings are awaited.
  ASSERT_TRUE(PumpUntil([&] { return window.Count(kPing) >= kThreads * kPerThread; }, 60000));
  for (auto& p : posters) p.join();
  // Nothing beyond them is still queued.
  LMsg extra;
  while (PeekMessage(extra)) DispatchMessage(extra);
  // Holds the lParam expected next from each thread, starting at 0 through operator[]. After 0 and
  // 1 it says 2, so a repeated 1 or an early 3 fails.
  std::map<WPARAM, LPARAM> next;
  size_t pings = 0;
  for (const LMsg& m : window.received) {
    if (m.message != kPing) continue;
    ++pings;
    EXPECT_EQ(m.lParam, next[m.wParam]) << "thread " << m.wParam;
    next[m.wParam] = m.lParam + 1;
  }
  EXPECT_EQ(pings, static_cast<size_t>(kThreads * kPerThread));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread);
}

TEST(MessageLoopTest, TimerMessagesComeAtTheirIntervalAndStopWhenKilled) {
  using Clock = std::chrono::steady_clock;
  RecordingWnd window;
  ASSERT_TRUE(window.CreateHidden());
  std::vector<Clock::time_point> ticks;
  window.handler = [&](uint32_t message, WPARAM wParam, LPARAM) -> LRESULT {
    if (message == WM_TIMER && wParam == 7) ticks.push_back(Clock::now());
    return 0;
  };
  // Taken before SetTimer, so the measured times can only come out longer than the real ones and
  // the lower bound holds. With 1 ms of slack, the first tick may not come before 49 ms and the
  // fifth not before 249 ms.
  const auto start = Clock::now();
  ASSERT_EQ(SetTimer(window.Handle(), 7, 50), 7u);
  ASSERT_TRUE(PumpUntil([&] { return ticks.size() >= 5; }));
  // The k-th message never comes before k intervals have passed.
  for (size_t k = 0; k < ticks.size(); ++k) EXPECT_GE(ticks[k] - start, std::chrono::milliseconds(50 * (k + 1)) - std::chrono::milliseconds(1));
  EXPECT_TRUE(KillTimer(window.Handle(), 7));
  EXPECT_FALSE(KillTimer(window.Handle(), 7));
  const size_t seen = ticks.size();
  // Four intervals of 50 ms: a timer still running would have queued a message by now, and the
  // loop below would raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  LMsg msg;
  while (PeekMessage(msg)) DispatchMessage(msg);
  EXPECT_EQ(ticks.size(), seen);
}

TEST(MessageLoopTest, ASlowLoopSeesAtMostOneTimerMessagePerTimer) {
  RecordingWnd window;
  ASSERT_TRUE(window.CreateHidden());
  // Periods long enough that the loop below never lasts one, even on a loaded machine.
  SetTimer(window.Handle(), 1, 400);
  SetTimer(window.Handle(), 2, 400);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // three periods missed
  std::map<WPARAM, int> timers;
  LMsg msg;
  while (PeekMessage(msg)) {
    // Missed periods do not pile up: after 1300 ms a 400 ms timer has come due three times, yet
    // yields one message.
    ASSERT_EQ(msg.message, static_cast<uint32_t>(WM_TIMER));
    ++timers[msg.wParam];
  }
  EXPECT_EQ(timers[1], 1);
  EXPECT_EQ(timers[2], 1);
}

TEST(MessageLoopTest, TimerMessagesWaitBehindPostedOnes) {
  RecordingWnd window;
  ASSERT_TRUE(window.CreateHidden());
  SetTimer(window.Handle(), 3, 10);
  // The 10 ms timer is due well before the first ping is posted, so it comes last because of its
  // kind and not because it was late.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  PostMessage(window.Handle(), kPing, 1, 0);
  PostMessage(window.Handle(), kPing, 2, 0);
  LMsg msg;
  // PM_NOREMOVE leaves the ping in the queue, so the loop below reads it again as its first
  // message.
  ASSERT_TRUE(PeekMessage(msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, kPing);
  std::vector<uint32_t> order;
  // Limited to three reads, because the timer keeps coming due and an open loop could pick up
  // further timer messages.
  for (int i = 0; i < 3 && PeekMessage(msg); ++i) order.push_back(msg.message);
  EXPECT_EQ(order, (std::vector<uint32_t>{kPing, kPing, WM_TIMER}));
}

TEST(MessageLoopTest, NothingReachesADestroyedWindow) {
  RecordingWnd survivor;
  ASSERT_TRUE(survivor.CreateHidden());
  auto doomed = std::make_unique<RecordingWnd>();
  ASSERT_TRUE(doomed->CreateHidden());
  const HWND gone = doomed->Handle();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(PostMessage(gone, kPing, i, 0));
  SetTimer(gone, 1, 10);
  // A message already taken from the queue when its window goes is not dispatched either.
  LMsg taken;
  ASSERT_TRUE(PeekMessage(taken, gone));
  // Ends the window but keeps the C++ object, whose record is still read below.
  doomed->Destroy();
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_EQ(DispatchMessage(taken), 0);
  EXPECT_FALSE(PostMessage(gone, kPing, 0, 0));
  EXPECT_EQ(SetTimer(gone, 2, 10), 0u);
  EXPECT_EQ(doomed->Count(kPing), 0u);
  // Compared with the whole record at the end, so a late timer message would fail the test as well
  // as a late ping.
  const size_t seenByDoomed = doomed->received.size();
  PostMessage(survivor.Handle(), kPing, 0, 0);
  // Longer than the 10 ms timer set on the destroyed window, which would have come due by now had
  // it survived.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  LMsg msg;
  int delivered = 0;
  while (PeekMessage(msg)) {
    EXPECT_EQ(msg.hwnd, survivor.Handle());
    DispatchMessage(msg);
    ++delivered;
  }
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(doomed->received.size(), seenByDoomed);
  // Posts racing with the destruction from another thread are either dropped or never queued.
  auto racing = std::make_unique<RecordingWnd>();
  ASSERT_TRUE(racing->CreateHidden());
  const HWND target = racing->Handle();
  // The handle is captured by value, as the window object goes away while this thread is posting.
  // Results are not checked, since posts may fail from some point on.
  std::thread poster([target] {
    for (int i = 0; i < 5000; ++i) PostMessage(target, kPing, i, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  racing.reset();
  // Joined before the queue is read, so no post can arrive after the check.
  poster.join();
  while (PeekMessage(msg)) EXPECT_NE(msg.hwnd, target);
}

TEST(MessageLoopTest, QuitComesAfterThePostedMessages) {
  RecordingWnd window;
  ASSERT_TRUE(window.CreateHidden());
  PostMessage(window.Handle(), kPing, 1, 0);
  // Asked for between the two posts, yet both pings are read first. A quit kept in plain posting
  // order would end the loop after one.
  PostQuitMessage(3);
  PostMessage(window.Handle(), kPing, 2, 0);
  LMsg msg;
  int pings = 0;
  while (GetMessage(msg)) {
    DispatchMessage(msg);
    ++pings;
  }
  EXPECT_EQ(pings, 2);
  // GetMessage fills msg even when it returns false, which is how the exit code 3 gets here.
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST(MessageLoopTest, SendMessageRunsOnlyOnTheWindowsThread) {
  RecordingWnd window;
  ASSERT_TRUE(window.CreateHidden());
  window.handler = [](uint32_t message, WPARAM wParam, LPARAM) -> LRESULT { return message == kPing ? wParam * 2 : 0; };
  // On the window's own thread the handler runs within the call and its result comes back: 21 * 2
  // = 42.
  EXPECT_EQ(SendMessage(window.Handle(), kPing, 21, 0), 42);
  // Neither outcome gives -1, so a 0 afterwards shows that the call returned without reaching the
  // handler.
  LRESULT fromOtherThread = -1;
  std::thread([&] { fromOtherThread = SendMessage(window.Handle(), kPing, 21, 0); }).join();
  EXPECT_EQ(fromOtherThread, 0);
  EXPECT_EQ(window.Count(kPing), 1u);
}

TEST(MessageLoopTest, FiltersTakeOnlyTheirWindowAndRange) {
  RecordingWnd a, b;
  ASSERT_TRUE(a.CreateHidden());
  ASSERT_TRUE(b.CreateHidden());
  PostMessage(a.Handle(), kPing, 0, 0);
  PostMessage(b.Handle(), kPing + 1, 0, 0);
  LMsg msg;
  ASSERT_TRUE(PeekMessage(msg, b.Handle()));
  EXPECT_EQ(msg.message, kPing + 1);
  // Only the ping for the first window is left, and it lies below this range. The failed read must
  // leave it queued for the next one.
  EXPECT_FALSE(PeekMessage(msg, nullptr, kPing + 1, kPing + 5));
  ASSERT_TRUE(PeekMessage(msg, nullptr, kPing, kPing));
  EXPECT_EQ(msg.hwnd, a.Handle());
}

TEST(MessageLoopTest, WindowsOfAnEndedThreadTakeNoMorePosts) {
  HWND orphan = nullptr;
  std::thread([&] {
    static RecordingWnd* leaked = new RecordingWnd;  // never destroyed: its thread ends first
    leaked->CreateHidden();
    orphan = leaked->Handle();
  }).join();
  // A null handle would let the two checks below pass without testing anything.
  ASSERT_TRUE(orphan);
  EXPECT_FALSE(IsWindow(orphan));
  EXPECT_FALSE(PostMessage(orphan, kPing, 0, 0));
}

}  // namespace
