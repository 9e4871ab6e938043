// Items of one piece of work on several threads: each runs once, they run at the same time, and one
// that fails (or throws) fails the whole and keeps the items not yet started from starting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../common/CapturingLogSink.h"
#include "SysUtils/ParallelItems.h"

namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

TEST(ParallelItems, EveryItemRunsOnceWithSeveralAtATime) {
  std::vector<std::atomic<int>> runs(40);
  std::atomic<int> started{0};
  std::atomic<bool> overlapped{false};
  const bool ok = RunItemsInParallel(
      runs.size(), 4,
      [&](size_t i) {
        ++runs[i];
        ++started;
        // The first item waits until another one started while it runs.
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (i == 0 && started.load() < 2 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (i == 0) overlapped = started.load() >= 2;
        return true;
      },
      u"ParallelItemsTest");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(overlapped) << "no two items ran at the same time";
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "item " << i;
}

TEST(ParallelItems, AFailureOrAnExceptionFailsTheWholeAndStopsWhatHasNotStarted) {
  CapturingLogSink log;
  for (bool throws : {false, true}) {
    std::vector<int> runs(10, 0);
    const bool ok = RunItemsInParallel(
        runs.size(), 1,
        [&](size_t i) {
          ++runs[i];
          if (i == 3 && throws) throw std::runtime_error("frame 3 broke");
          return i != 3;
        },
        u"ParallelItemsTest");
    EXPECT_FALSE(ok) << (throws ? "throws" : "returns false");
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0})) << (throws ? "throws" : "returns false");
  }
  EXPECT_TRUE(log.Contains(u"frame 3 broke"));
  EXPECT_TRUE(RunItemsInParallel(0, 4, [](size_t) { return false; }, u"ParallelItemsTest")) << "nothing to do";
  EXPECT_GE(UsableProcessors(), 1u);
}

}  // namespace
