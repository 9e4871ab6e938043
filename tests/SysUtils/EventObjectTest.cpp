/*
 * Checks LEventObject, an event that threads wait on, in its manual-reset and auto-reset forms.
 * Copies refer to one shared event, so a thread can wait on its own copy while another sets the
 * original. The tests cover time-outs and the log record they leave, how many waits one Set
 * releases, and waiters that outlast the object they were copied from.
 */
#include "SysUtils/EventObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "CapturingLogSink.h"

namespace {

TEST(EventObjectTest, TimeOutIsLoggedOnceWithTheMilliseconds) {
  CapturingLogSink sink;
  LEventObject event;
  EXPECT_FALSE(event.Wait(3));
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 1);
  EXPECT_EQ(records[0].tag, u"LEventObject::Wait");
  EXPECT_EQ(records[0].text, u"Wait timeout!milliseconds:3");
}

TEST(EventObjectTest, ManualResetStaysSetAutoResetReleasesOnce) {
  CapturingLogSink sink;  // keeps the expected time-outs out of the output
  LEventObject manual(true, false);
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  // The first argument selects manual reset and the second the starting state, so this event
  // begins set and the first wait uses that up.
  LEventObject automatic(false, true);
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));
  automatic.Set();
  // Sets do not add up: two in a row release a single wait.
  automatic.Set();
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));
}

TEST(EventObjectTest, CopiesShareTheEvent) {
  LEventObject event;
  LEventObject copy = event;
  std::thread setter([copy]() mutable { copy.Set(); });
  EXPECT_TRUE(event.Wait(LEventObject::INFINITE));
  setter.join();
}

TEST(EventObjectTest, AutoResetReleasesOneWaiterPerSet) {
  LEventObject event(false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([event, &released]() mutable {
      event.Wait(LEventObject::INFINITE);
      released.fetch_add(1);
    });
  for (int i = 1; i <= 4; ++i) {
    // The loop below holds back the next Set until this one has released a waiter. Two Sets
    // running together would count as one and leave a thread waiting forever.
    event.Set();
    while (released.load() < i) std::this_thread::yield();
    EXPECT_EQ(released.load(), i);
  }
  for (auto& w : waiters) w.join();
}

// Waiters hold copies: the owner may set the event and destroy its object while they still wake.
TEST(EventObjectTest, WaitersOutliveTheObjectTheyCopied) {
  for (int round = 0; round < 100; ++round) {
    auto owner = std::make_unique<LEventObject>();
    std::vector<std::thread> waiters;
    // The copy is taken in this thread while the lambda is built, so it exists before
    // owner.reset() runs, even if the new thread starts late.
    for (int i = 0; i < 4; ++i) waiters.emplace_back([copy = *owner]() mutable { EXPECT_TRUE(copy.Wait(LEventObject::INFINITE)); });
    owner->Set();
    owner.reset();
    for (auto& w : waiters) w.join();
  }
}

}  // namespace
