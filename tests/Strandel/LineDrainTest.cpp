// A slow line behind buffers that take the first megabytes of each request at once (a proxy that
// answers the connection itself, a deep-buffered uplink): once a part's body is written the store
// answers only after the buffers drained at the line's pace. The row must not call that wait a
// stall; a line that truly stops is still said stalled within the limit and that drain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "Strandel/LineDrain.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadByteProgress.h"
#include "Strandel/UploadRow.h"
#include "SysUtils/TimeScale.h"

namespace {

constexpr int64_t kStepMs = 50;
constexpr uint64_t kPart = 5 * 1048576;

// One worker's file going up in parts over a line of rate bytes a second behind buffers of
// buffer bytes; the line stops carrying anything from holdMs on (-1: never). The job's slots are
// filled as the worker's progress fills them, the row's stall asked at every step.
struct SlowLine {
  uint64_t rate, buffer;
  int64_t holdMs = -1;
  LUpQueueData job;
  LLineDrain drain;
  int64_t now = 1000000000;
  int64_t start = now;
  uint64_t buffered = 0;
  int64_t firstStallMs = -1;  // when the row first said stalled, since start

  SlowLine(uint64_t r, uint64_t b, int64_t hold = -1) : rate(r), buffer(b), holdMs(hold) {
    job.state = LUpQueueData::kUploading;
    job.DataSize = job.RemainSize = 3 * kPart;
    job.BytesMovedMs[0] = now;
  }
  bool Held() const { return holdMs >= 0 && now - start >= holdMs; }
  void Step() {
    now += kStepMs;
    if (!Held()) buffered -= std::min<uint64_t>(buffered, rate * kStepMs / 1000);
    if (firstStallMs < 0 && LUploadRow::StalledSecondsOf(job, now) > 0) firstStallMs = now - start;
  }
  // One part: its body handed to the socket as the buffers take it, then the wait for the store's
  // answer, which comes once the buffers are empty. False when the line held before the answer
  // and the row was watched until deadlineMs since start.
  bool Part(int64_t deadlineMs) {
    uint64_t sent = 0;
    drain.Begin(now);
    while (sent < kPart) {
      const uint64_t take = std::min(kPart - sent, buffer - buffered);
      if (take > 0) {
        sent += take;
        buffered += take;
        drain.Sent(now, sent);
        job.BytesMovedMs[0] = now;
        job.BytesDrainMs[0] = drain.DrainedMs();
      }
      Step();
      if (now - start > deadlineMs) return false;
    }
    while (buffered > 0) {
      Step();
      if (now - start > deadlineMs) return false;
    }
    now += 500;  // the store's answer
    if (firstStallMs < 0 && LUploadRow::StalledSecondsOf(job, now) > 0) firstStallMs = now - start;
    drain.Answered(now);
    job.BytesMovedMs[0] = now;
    job.BytesDrainMs[0] = 0;
    return true;
  }
};

}  // namespace

TEST(LineDrain, AMovingSlowLineIsNoStallAtAPartsEnd) {
  const struct {
    const char* name;
    uint64_t rate, buffer;
  } cases[] = {
      {"50 KB/s, 1 MB buffered", 50 * 1024, 1048576},
      {"50 KB/s, 2 MB buffered", 50 * 1024, 2 * 1048576},
      {"100 KB/s, 3 MB buffered", 100 * 1024, 3 * 1048576},
      {"100 KB/s, 1.5 MB buffered", 100 * 1024, 1572864},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlowLine line(c.rate, c.buffer);
    for (int part = 0; part < 3; ++part) ASSERT_TRUE(line.Part(INT64_MAX));
    EXPECT_EQ(line.firstStallMs, -1) << "said stalled " << line.firstStallMs << " ms into a moving line";
    EXPECT_NEAR(line.drain.Rate(), static_cast<double>(c.rate), c.rate * 0.1) << "the line's rate";
  }
}

// Buffers deeper than a part take each part's body at once: the first part tells no rate and may
// be said stalled, but the time the store took to answer it is the line's, and the parts after it
// are no stall.
TEST(LineDrain, PartsTheBuffersTakeWholeAreTimedByTheStoresAnswers) {
  SlowLine line(100 * 1024, 6 * 1048576);
  ASSERT_TRUE(line.Part(INT64_MAX));
  line.firstStallMs = -1;
  for (int part = 1; part < 3; ++part) ASSERT_TRUE(line.Part(INT64_MAX));
  EXPECT_EQ(line.firstStallMs, -1) << "said stalled " << line.firstStallMs << " ms into a moving line";
}

// The line stops carrying anything: in the middle of a part (the buffers full, the body not yet
// written), once the body is written (all of it still buffered to drain), or at a request's first
// bytes before any rate was measured. The row says stalled within the limit after the buffers
// would have drained at the line's rate, not later, and not before the line stopped.
TEST(LineDrain, AHeldLineIsSaidStalledWithinTheLimitAndTheDrain) {
  const int64_t limit = ScaledMs(LUploadByteProgress::kStallMs);
  const struct {
    const char* name;
    uint64_t rate, buffer;
    int64_t holdMs;
  } cases[] = {
      {"50 KB/s, held in the second part", 50 * 1024, 2 * 1048576, 150000},
      {"100 KB/s, held in the first part", 100 * 1024, 3 * 1048576, 30000},
      {"50 KB/s, held at the first bytes", 50 * 1024, 2 * 1048576, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlowLine line(c.rate, c.buffer, c.holdMs);
    const int64_t drainMs = c.holdMs == 0 ? 0 : static_cast<int64_t>(c.buffer * 1000 / c.rate);
    const int64_t deadline = c.holdMs + drainMs + limit + 2000;
    bool answered = true;
    for (int part = 0; part < 3 && answered; ++part) answered = line.Part(deadline);
    EXPECT_FALSE(answered) << "the held line's part was answered";
    ASSERT_GE(line.firstStallMs, 0) << "never said stalled by " << deadline << " ms";
    EXPECT_GE(line.firstStallMs, c.holdMs + limit) << "said stalled before the line held for the limit";
  }
}
