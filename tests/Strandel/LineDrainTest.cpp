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
constexpr uint64_t kWrite = 64 * 1024;

// One worker's file going up in parts over a line of rate bytes a second behind buffers of
// buffer bytes (laterRate from slowerMs on, when set); the line stops carrying anything from holdMs
// on (-1: never). The job's slots are filled as the worker's progress fills them, the row's stall
// and wait asked at every step. A request whose body went whole and stays unanswered for the
// client's silence limit ends, and its client waits to send it again (it reports 0 bytes sent then).
struct SlowLine {
  uint64_t rate, buffer;
  int64_t holdMs = -1;
  int64_t silenceMs = 120000;  // the S3 client's; the OSS client's is 60 s
  uint64_t laterRate = 0;
  int64_t slowerMs = -1;
  // The buffers take bytes only once they have room for this many (0: as soon as they have any):
  // a relay that reads in large blocks, a socket woken only below its low mark. The line then
  // passes the sends on in steps seconds apart, the body's last one short.
  uint64_t grain = 0;
  LUpQueueData job;
  LLineDrain drain;
  int64_t now = 1000000000;
  int64_t start = now;
  uint64_t buffered = 0;
  int64_t firstStallMs = -1;  // when the row first said stalled, since start
  int64_t firstAwaitMs = -1;  // when the row first said it waits for the store's answer
  int64_t heldBuffered = -1;  // what the buffers held when the line held

  SlowLine(uint64_t r, uint64_t b, int64_t hold = -1, int64_t silence = 120000)
      : rate(r), buffer(b), holdMs(hold), silenceMs(silence) {
    job.state = LUpQueueData::kUploading;
    job.DataSize = job.RemainSize = 3 * kPart;
    job.BytesMovedMs[0] = now;
  }
  bool Held() const { return holdMs >= 0 && now - start >= holdMs; }
  void Step() {
    now += kStepMs;
    if (heldBuffered < 0 && Held()) heldBuffered = static_cast<int64_t>(buffered);
    const uint64_t pace = slowerMs >= 0 && now - start >= slowerMs ? laterRate : rate;
    if (!Held()) buffered -= std::min<uint64_t>(buffered, pace * kStepMs / 1000);
    Watch();
  }
  void Watch() {
    if (firstStallMs < 0 && LUploadRow::StalledSecondsOf(job, now) > 0) firstStallMs = now - start;
    if (firstAwaitMs < 0 && LUploadRow::AwaitingAnswerOf(job, now)) firstAwaitMs = now - start;
  }
  // One part: its body handed to the socket as the buffers take it, then the wait for the store's
  // answer, which comes once the buffers are empty. False when the line held before the answer
  // and the row was watched until deadlineMs since start.
  bool Part(int64_t deadlineMs) {
    uint64_t sent = 0;
    drain.Expect(kPart);
    drain.Begin(now);
    while (sent < kPart) {
      uint64_t take = std::min(kPart - sent, buffer - buffered);
      if (grain > 0 && buffer - buffered < grain) take = 0;
      while (take > 0) {
        // A client reports its writes one by one, each of a few kB at most: all at this moment.
        const uint64_t write = grain > 0 ? std::min<uint64_t>(take, kWrite) : take;
        take -= write;
        sent += write;
        buffered += write;
        drain.Sent(now, sent);
        job.BytesMovedMs[0] = now;
        job.BytesDrainMs[0] = drain.DrainedMs();
        job.BytesAwaitedMs[0] = drain.AwaitedMs();
      }
      Step();
      if (now - start > deadlineMs) return false;
    }
    const int64_t bodyWrittenMs = now;
    while (buffered > 0) {
      Step();
      if (now - bodyWrittenMs >= silenceMs) job.BytesAwaitedMs[0] = 0;
      if (now - start > deadlineMs) return false;
    }
    now += 500;  // the store's answer
    Watch();
    drain.Answered(now);
    job.BytesMovedMs[0] = now;
    job.BytesDrainMs[0] = 0;
    job.BytesAwaitedMs[0] = 0;
    return true;
  }
};

}  // namespace

// A line that slows is no stall either, also when it slowed in the last seconds of a body, whose
// buffers then drain at the new pace.
TEST(LineDrain, AMovingSlowLineIsNoStallAtAPartsEnd) {
  const struct {
    const char* name;
    uint64_t rate, buffer;
    uint64_t laterRate = 0;
    int64_t slowerMs = -1;
    uint64_t grain = 0;
  } cases[] = {
      {"50 KB/s, 1 MB buffered", 50 * 1024, 1048576},
      {"50 KB/s, 2 MB buffered", 50 * 1024, 2 * 1048576},
      {"100 KB/s, 3 MB buffered", 100 * 1024, 3 * 1048576},
      {"100 KB/s, 1.5 MB buffered", 100 * 1024, 1572864},
      // The first part's body ends at 12.8 s at 200 KB/s: the line slows 2 s of sends before.
      {"200 then 50 KB/s as the first body ends, 2.5 MB buffered", 200 * 1024, 5 << 19, 50 * 1024, 12300},
      {"200 then 50 KB/s early in the first part, 2.5 MB buffered", 200 * 1024, 5 << 19, 50 * 1024, 3000},
      {"100 KB/s in steps of 192 KB, 2.5 MB buffered", 100 * 1024, 5 << 19, 0, -1, 192 * 1024},
      {"50 KB/s in steps of 192 KB, 2.5 MB buffered", 50 * 1024, 5 << 19, 0, -1, 192 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlowLine line(c.rate, c.buffer);
    line.laterRate = c.laterRate;
    line.slowerMs = c.slowerMs;
    line.grain = c.grain;
    for (int part = 0; part < 3; ++part) ASSERT_TRUE(line.Part(INT64_MAX));
    EXPECT_EQ(line.firstStallMs, -1) << "said stalled " << line.firstStallMs << " ms into a moving line";
    const double lastRate = static_cast<double>(c.laterRate ? c.laterRate : c.rate);
    EXPECT_NEAR(line.drain.Rate(), lastRate, lastRate * 0.1) << "the line's rate";
  }
}

// Buffers deeper than a part take each part's body at once: the first part tells no rate, and the
// row says it waits for the store's answer, not stalled, while the buffers drain; the time the
// store took to answer it is the line's, and the parts after it are no stall either.
TEST(LineDrain, PartsTheBuffersTakeWholeAreTimedByTheStoresAnswers) {
  const struct {
    const char* name;
    uint64_t rate, buffer;
  } cases[] = {
      {"100 KB/s, 6 MB buffered", 100 * 1024, 6 * 1048576},
      {"50 KB/s, 6 MB buffered", 50 * 1024, 6 * 1048576},
      {"100 KB/s, 12 MB buffered", 100 * 1024, 12 * 1048576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlowLine line(c.rate, c.buffer);
    for (int part = 0; part < 3; ++part) ASSERT_TRUE(line.Part(INT64_MAX));
    EXPECT_EQ(line.firstStallMs, -1) << "said stalled " << line.firstStallMs << " ms into a moving line";
    EXPECT_GE(line.firstAwaitMs, 0) << "the first part's wait for the store's answer was never said";
  }
}

// The line stops carrying anything: in the middle of a part (the buffers full, the body not yet
// written), once the body is written (all of it still buffered to drain), or at a request's first
// bytes before any rate was measured. The row says stalled within the limit after the buffers
// would have drained at the line's rate, not later, and not before the line stopped. Buffers that
// took the first part's body whole before the line held are waited on (no rate tells for how long)
// until the request's own silence limit ends it, and no longer; a request held before its body went
// whole is no such wait.
TEST(LineDrain, AHeldLineIsSaidStalledWithinTheLimitAndTheDrain) {
  const int64_t limit = ScaledMs(LUploadByteProgress::kStallMs);
  const struct {
    const char* name;
    uint64_t rate, buffer;
    int64_t holdMs;
    bool drains;   // the buffers' drain at the line's rate counts before the stall
    bool awaited;  // the first part's body went whole at once: the row waits for the store's answer
    int64_t silenceMs;  // the request's silence limit, its client's
    uint64_t grain = 0;
  } cases[] = {
      {"50 KB/s, held in the second part", 50 * 1024, 2 * 1048576, 150000, true, false, 120000},
      {"100 KB/s, held in the first part", 100 * 1024, 3 * 1048576, 30000, true, false, 120000},
      {"50 KB/s, held at the first bytes", 50 * 1024, 2 * 1048576, 0, false, false, 120000},
      {"100 KB/s, held at the first bytes, 6 MB buffered, S3", 100 * 1024, 6 * 1048576, 0, false, true, 120000},
      {"100 KB/s, held in the first part, 6 MB buffered, OSS", 100 * 1024, 6 * 1048576, 20000, false, true, 60000},
      // Parts answered within a second each, then the store stops answering the third.
      {"10 MB/s, held in the third part, 6 MB buffered", 10 * 1048576, 6 * 1048576, 2300, true, false, 120000},
      // The first body's last bytes go at 25.6 s, in a short last step.
      {"100 KB/s in steps of 192 KB, held 8 s after the first body, 2.5 MB buffered", 100 * 1024, 5 << 19, 33600, true,
       false, 60000, 192 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlowLine line(c.rate, c.buffer, c.holdMs, c.silenceMs);
    line.grain = c.grain;
    const int64_t drainMs = c.drains ? static_cast<int64_t>(c.buffer * 1000 / c.rate) : 0;
    // The body that went whole at the start is waited on until its request's silence limit ends it.
    const int64_t from = c.awaited ? c.silenceMs : c.holdMs + limit;
    const int64_t deadline = c.awaited ? c.silenceMs + 2000 : c.holdMs + drainMs + limit + 2000;
    bool answered = true;
    for (int part = 0; part < 3 && answered; ++part) answered = line.Part(deadline);
    EXPECT_FALSE(answered) << "the held line's part was answered";
    ASSERT_GE(line.firstStallMs, 0) << "never said stalled by " << deadline << " ms";
    EXPECT_GE(line.firstStallMs, from) << "said stalled too soon (the line held for the limit, or the request still waited)";
    // Within a few seconds of what the buffers held when the line held, drained at its rate.
    if (c.drains && line.heldBuffered >= 0) {
      EXPECT_LE(line.firstStallMs, c.holdMs + line.heldBuffered * 1000 / static_cast<int64_t>(c.rate) + limit + 5000)
          << "said stalled late: " << line.heldBuffered << " bytes were buffered when the line held";
    }
    if (c.awaited)
      EXPECT_GE(line.firstAwaitMs, 0) << "the wait for the store's answer was never said";
    else
      EXPECT_EQ(line.firstAwaitMs, -1) << "said waiting for an answer to a body not handed over whole";
  }
}

// A line held for longer than the stall limit goes on at its rate: the rate told within seconds is
// the line's as it goes again, not the bytes since before the hold spread over the hold.
TEST(LineDrain, AfterAHoldTheRateIsTheLinesAgain) {
  constexpr uint64_t kRate = 100 * 1024;
  LLineDrain drain;
  int64_t now = 1000000000;
  uint64_t sent = 2 * 1048576;  // the buffers' fill
  drain.Begin(now);
  drain.Sent(now, sent);
  const auto go = [&](int64_t ms) {
    for (int64_t end = now + ms; now < end;) {
      now += kStepMs;
      sent += kRate * kStepMs / 1000;
      drain.Sent(now, sent);
    }
  };
  go(20000);
  EXPECT_NEAR(drain.Rate(), kRate, kRate * 0.1) << "before the hold";
  now += 40000;  // held: nothing taken
  go(4000);
  EXPECT_NEAR(drain.Rate(), kRate, kRate * 0.2) << "4 s after the hold";
}
