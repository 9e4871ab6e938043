#include "SysUtils/Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CapturingLogSink.h"
#include "ThreadTestSupport.h"

namespace {

using thread_test::Counter;

class CountingCallback : public LTimerNotifyEvent {
 public:
  void OnTimer() override { calls.Add(); }
  Counter calls;
};

TEST(TimerTest, IntervalZeroCallsBackToBack) {
  const int before = thread_test::ThreadCount();
  CountingCallback callback;
  auto* timer = new LTimer(u"zero", &callback, 0);
  callback.calls.WaitFor(50);
  timer->Stop();
  const int calls = callback.calls.Value();
  thread_test::WaitForThreadCount(before);
  EXPECT_EQ(callback.calls.Value(), calls);  // nothing after Stop
}

class ThrowingCallback : public LTimerNotifyEvent {
 public:
  void OnTimer() override {
    calls.Add();
    if (calls.Value() % 2) throw std::runtime_error("tick failed");
    throw 5;
  }
  Counter calls;
};

TEST(TimerTest, ExceptionsAreLoggedOncePerCallAndTheTimerGoesOn) {
  CapturingLogSink sink;
  const int before = thread_test::ThreadCount();
  ThrowingCallback callback;
  auto* timer = new LTimer(u"ticker", &callback, 1);
  callback.calls.WaitFor(4);
  timer->Stop();
  const int calls = callback.calls.Value();
  thread_test::WaitForThreadCount(before);
  int standard = 0;
  int other = 0;
  for (const auto& r : sink.Records()) {
    if (r.tag == u"Exception" && r.text.Left(6) == u"Timer:" && r.text.Right(12) == u" tick failed") ++standard;
    if (r.tag == u"LTimer::Execute" && r.text == u"An unknown exception error!ticker") ++other;
    EXPECT_EQ(r.level, 2);
  }
  EXPECT_EQ(standard, (calls + 1) / 2);
  EXPECT_EQ(other, calls / 2);
  EXPECT_EQ(static_cast<int>(sink.Records().size()), calls);
}

// A call that is still running when Stop is made: Stop must return only after it.
class SlowCallback : public LTimerNotifyEvent {
 public:
  void OnTimer() override {
    calls.Add();
    inCall.Set();
    // Stays in the call until Stop has marked the timer stopped and is waiting.
    while (!timer.load()) std::this_thread::yield();
    while (!timer.load()->IsTerminated()) std::this_thread::yield();
    // Linger in the call: a Stop that does not wait would return meanwhile.
    for (int i = 0; i < 2000; ++i) std::this_thread::yield();
    callDone.store(true);
  }
  std::atomic<LTimer*> timer{nullptr};
  LEventObject inCall;
  std::atomic<bool> callDone{false};
  Counter calls;
};

TEST(TimerTest, StopFromAnotherThreadWaitsForTheRunningCall) {
  const int before = thread_test::ThreadCount();
  SlowCallback callback;
  LTimer* timer = new LTimer(u"slow", &callback, 0);
  callback.timer.store(timer);
  callback.inCall.Wait(LEventObject::INFINITE);
  timer->Stop();
  EXPECT_TRUE(callback.callDone.load());
  thread_test::WaitForThreadCount(before);
  EXPECT_EQ(callback.calls.Value(), 1);
}

class SelfStoppingCallback : public LTimerNotifyEvent {
 public:
  void OnTimer() override {
    calls.Add();
    if (calls.Value() < 3) return;
    while (!timer.load()) std::this_thread::yield();
    timer.load()->Stop();
  }
  std::atomic<LTimer*> timer{nullptr};
  Counter calls;
};

TEST(TimerTest, StopFromInsideTheCallbackEndsTheTimer) {
  const int before = thread_test::ThreadCount();
  SelfStoppingCallback callback;
  LTimer* timer = new LTimer(u"self", &callback, 0);
  callback.timer.store(timer);
  thread_test::WaitForThreadCount(before);
  EXPECT_EQ(callback.calls.Value(), 3);
}

// The owner destroys its callback object right after Stop; a late call would touch freed memory
// (reported by the sanitizers) or find the object marked dead.
class OwnedCallback : public LTimerNotifyEvent {
 public:
  explicit OwnedCallback(std::atomic<int>* lateCalls) : lateCalls_(lateCalls) {}
  ~OwnedCallback() override { alive_.store(false); }
  void OnTimer() override {
    if (!alive_.load()) lateCalls_->fetch_add(1);
    ++calls_;
  }

 private:
  std::atomic<int>* lateCalls_;
  std::atomic<bool> alive_{true};
  int calls_ = 0;  // plain on purpose: written by the timer thread, freed by the owner
};

TEST(TimerTest, NoCallReachesACallbackDestroyedAfterStop) {
  const int before = thread_test::ThreadCount();
  std::atomic<int> lateCalls{0};
  for (int round = 0; round < 300; ++round) {
    auto callback = std::make_unique<OwnedCallback>(&lateCalls);
    auto* timer = new LTimer(u"owned", callback.get(), round % 3);
    // Stop at varied moments: before the first call, between calls, during a call.
    for (int spin = 0; spin < round % 50; ++spin) std::this_thread::yield();
    if (round % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(6));
    timer->Stop();
    callback.reset();
  }
  thread_test::WaitForThreadCount(before);
  EXPECT_EQ(lateCalls.load(), 0);
}

}  // namespace
