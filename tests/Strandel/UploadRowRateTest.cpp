// The rate and time left an uploading row shows follow the line as it goes now: a line that fell
// or rose shows its new pace within seconds, not the average of the whole run, and the first
// megabytes the buffers between us and the store take at once are no rate of the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Strandel/LineDrain.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadByteProgress.h"
#include "Strandel/UploadRow.h"

namespace upload_row_rate {

constexpr int64_t kStepMs = 50;
constexpr int64_t kAnswerMs = 300;
constexpr uint64_t kKB = 1024;
constexpr uint64_t kPart = 5 * 1048576;

// Workers putting one large file each into the store in parts over a line whose rate changes at
// switchMs, each behind buffers of buffer bytes that take a request's first bytes at once; the
// workers share the line evenly. The job's slots are filled as the workers' progress fills them:
// the bytes sent, their time, the file's share in flight, the line's pace each one measured.
struct ChangingLine {
  uint64_t before, after;
  int64_t switchMs;
  uint64_t buffer, fileSize;
  struct Worker {
    LLineDrain drain;
    uint64_t answered = 0;  // parts the store answered for
    uint64_t partSent = 0;  // of the part under way
    uint64_t buffered = 0;
    int64_t answerAt = 0;   // when the store answers the part whose bytes all arrived (0: not yet)
  };
  std::vector<Worker> workers;
  LUpQueueData job;
  int64_t now = 1000000000;
  const int64_t start = now;

  ChangingLine(uint64_t rate1, uint64_t rate2, int64_t atMs, uint64_t bufferBytes, int32_t count,
               uint64_t size = 40 * 1048576)
      : before(rate1), after(rate2), switchMs(atMs), buffer(bufferBytes), fileSize(size), workers(count) {
    job.state = LUpQueueData::kUploading;
    job.DataSize = job.RemainSize = fileSize * static_cast<uint64_t>(count);
    job.FileSizes.assign(static_cast<size_t>(count), static_cast<int64_t>(fileSize));
    for (size_t w = 0; w < workers.size(); ++w) job.BytesMovedMs[w] = now;
  }
  uint64_t Rate() const { return now - start < switchMs ? before : after; }
  // A line that swings (a relay, a shared uplink) carries 1.8 times its rate for half of each
  // swingMs and 0.2 times it for the other half: its rate over any whole swing is Rate().
  int64_t swingMs = 0;
  uint64_t PaceNow() const {
    if (swingMs == 0) return Rate();
    return (now - start) % swingMs < swingMs / 2 ? Rate() * 9 / 5 : Rate() / 5;
  }

  void TellRate(size_t w) {
    const double rate = workers[w].drain.Rate();
    if (rate > 0) job.LineRate[w] = static_cast<uint64_t>(std::llround(rate));
  }
  void Sent(size_t w, uint64_t bytes) {
    Worker& worker = workers[w];
    if (worker.partSent == 0) worker.drain.Begin(now);
    worker.partSent += bytes;
    worker.buffered += bytes;
    worker.drain.Sent(now, worker.partSent);
    TellRate(w);
    job.BytesMovedMs[w] = now;
    job.BytesInFlight[w] = worker.answered + worker.partSent;
    job.RunBytesSent += bytes;
    job.RunShareSent += bytes;
    job.RunLastSentMs = now;
    int64_t none = 0;
    job.BytesSinceMs.compare_exchange_strong(none, now);
  }

  void Step() {
    now += kStepMs;
    const uint64_t share = PaceNow() * kStepMs / 1000 / workers.size();
    for (size_t w = 0; w < workers.size(); ++w) {
      Worker& worker = workers[w];
      if (worker.answered >= fileSize) continue;
      worker.buffered -= std::min(worker.buffered, share);
      const uint64_t part = std::min(kPart, fileSize - worker.answered);
      if (worker.partSent < part) {
        const uint64_t take = std::min(part - worker.partSent, buffer - worker.buffered);
        if (take > 0) Sent(w, take);
      } else if (worker.buffered == 0 && worker.answerAt == 0) {
        worker.answerAt = now + kAnswerMs;
      } else if (worker.answerAt != 0 && now >= worker.answerAt) {
        worker.drain.Answered(now);
        TellRate(w);
        worker.answered += part;
        worker.partSent = 0;
        worker.answerAt = 0;
        job.BytesMovedMs[w] = now;
      }
    }
  }
  void RunTo(int64_t ms) {
    while (now - start < ms) Step();
  }
  // The seconds the line still needs for what the store does not hold yet, at its rate now.
  double TrueSecondsLeft() const {
    uint64_t left = 0;
    for (const Worker& worker : workers) left += fileSize - worker.answered - (worker.partSent - worker.buffered);
    return static_cast<double>(left) / static_cast<double>(Rate());
  }
};

}  // namespace upload_row_rate

using upload_row_rate::ChangingLine;
using upload_row_rate::kKB;

// The row read where a clinic reads it: a while after the line changed, and early in the run, when
// the buffers took the first megabytes at once. The rate shown is within a tenth of the line's, the
// time left within a tenth of what the line still needs (what still sits in the buffers, counted as
// sent by the bar, is at most buffer / rate of it); a row that cannot tell yet says so.
TEST(UploadRowRate, TheRateAndTimeLeftFollowTheLineAsItGoesNow) {
  const struct {
    const char* name;
    uint64_t before, after;
    int64_t switchMs;
    uint64_t buffer;
    int32_t workers;
    int64_t readMs;
    int64_t swingMs = 0;
  } cases[] = {
      {"fell from 200 to 50 KB/s", 200 * kKB, 50 * kKB, 60000, 2 * 1048576, 1, 90000},
      {"fell from 200 to 50 KB/s, read long after", 200 * kKB, 50 * kKB, 60000, 2 * 1048576, 1, 300000},
      {"rose from 50 to 200 KB/s", 50 * kKB, 200 * kKB, 60000, 2 * 1048576, 1, 90000},
      {"rose from 100 KB/s to 1 MB/s", 100 * kKB, 1024 * kKB, 60000, 1048576, 1, 80000},
      {"the first buffer fill of 3 MB at 50 KB/s", 50 * kKB, 50 * kKB, 0, 3 * 1048576, 1, 6000},
      {"the first buffer fill of 2 MB at 100 KB/s", 100 * kKB, 100 * kKB, 0, 2 * 1048576, 1, 15000},
      {"two workers share a line that fell from 200 to 60 KB/s", 200 * kKB, 60 * kKB, 60000, 2 * 1048576, 2,
       100000},
      // Read at the end of a slow half: the last seconds alone are a fifth of the line's rate.
      {"a 50 KB/s line swinging every 5 s", 50 * kKB, 50 * kKB, 0, 2 * 1048576, 1, 59900, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChangingLine line(c.before, c.after, c.switchMs, c.buffer, c.workers);
    line.swingMs = c.swingMs;
    line.RunTo(c.readMs);
    const LUploadRow row(line.job);
    const double rate = static_cast<double>(line.Rate());
    EXPECT_NEAR(row.Speed, rate, rate * 0.1) << "the line carries " << rate << " bytes a second";
    ASSERT_TRUE(row.LeftKnown);
    const double left = row.LeftTime.Value() * 86400.0, truth = line.TrueSecondsLeft();
    const double buffered = static_cast<double>(c.buffer) * c.workers / rate;
    EXPECT_NEAR(left, truth, truth * 0.1 + buffered) << "the line needs " << truth << " s more";
  }
}

// Before the line's pace is measured, the megabytes the buffers took in the first second are no
// rate: the row tells none rather than a rate many times the line's.
TEST(UploadRowRate, TheFirstFillOfTheBuffersIsNoRate) {
  for (const uint64_t buffer : {uint64_t{1048576}, uint64_t{3 * 1048576}}) {
    ChangingLine line(50 * kKB, 50 * kKB, 0, buffer, 1);
    for (const int64_t readMs : {500, 1000, 2000, 4000, 8000}) {
      SCOPED_TRACE(std::to_string(buffer) + " buffered, read at " + std::to_string(readMs) + " ms");
      line.RunTo(readMs);
      const LUploadRow row(line.job);
      if (row.Speed == 0) {
        EXPECT_FALSE(row.LeftKnown) << "no rate, no time left";
        EXPECT_LT(readMs, 4000) << "a request that went on for seconds at the line's pace tells it";
        continue;
      }
      EXPECT_NEAR(row.Speed, 50.0 * kKB, 5.0 * kKB);
    }
  }
}

// Within a pass the row's share never falls: a try the store turned down sends its bytes again from
// the first, and a stored file leaves its worker's slot before the queue counts it. A new pass
// shows what the queue counted.
TEST(UploadRowRate, TheShareNeverFallsWithinAPass) {
  constexpr uint64_t kSize = 3u << 20;
  LUpQueueData job;
  job.state = LUpQueueData::kUploading;
  job.DataSize = job.RemainSize = kSize;
  job.FileSizes = {static_cast<int32_t>(kSize)};
  const auto percent = [&job] { return static_cast<int>(LUploadRow(job).Progress); };
  {
    LUploadByteProgress progress(job, 0, kSize);
    progress.Expect(kSize);  // one request carries the whole object
    progress.Reset();
    const auto share = [](uint64_t percent) { return kSize * percent / 100 + 1000; };
    progress.OnBytesSent(share(41));
    EXPECT_EQ(percent(), 41);
    progress.Reset();  // answered 503: the next try sends from the first byte
    progress.OnBytesSent(share(8));
    EXPECT_EQ(percent(), 41) << "the bar went back with the try sent again";
    progress.OnBytesSent(share(60));
    EXPECT_EQ(percent(), 60);
    progress.OnBytesSent(kSize);
    progress.OnProgress(100);
    EXPECT_EQ(percent(), 99);
  }
  EXPECT_EQ(percent(), 99) << "a stored file the queue did not count yet reads as before, never 0 %";
  job.PassShownBytes = 0;  // the job starts again
  EXPECT_EQ(percent(), 0);
}

// A time left of zero is not shown while the store has not taken every file: bytes handed to the
// socket still drain through the buffers on the way, and without a time for that it is unknown.
TEST(UploadRowRate, NoTimeOfZeroWhileTheStoreHasNotTakenTheFiles) {
  constexpr uint64_t kSize = 3u << 20;
  constexpr uint64_t kRate = 100 * 1024;
  LUpQueueData job;
  job.state = LUpQueueData::kUploading;
  job.DataSize = job.RemainSize = kSize;
  job.FileSizes = {static_cast<int32_t>(kSize)};
  const int64_t now = LUploadByteProgress::SteadyNowMs();
  job.BytesInFlight[0] = kSize;  // every byte handed to the socket
  job.BytesMovedMs[0] = now;
  job.BytesSinceMs = now - 5000;
  job.RunBytesSent = job.RunShareSent = kSize;
  job.LineRate[0] = kRate;
  const std::string unknown(LUploadRow(job).UploadingText().ToUtf8().c_str());
  EXPECT_NE(unknown.find(WideString(u"99%，剩余时间:--:--:--").ToUtf8().c_str()), std::string::npos) << unknown;
  job.BytesDrainMs[0] = now + 30000;
  const LUploadRow draining(job);
  EXPECT_TRUE(draining.LeftKnown);
  const int32_t seconds = draining.LeftTime.GetMinute() * 60 + draining.LeftTime.GetSecond();
  EXPECT_GE(seconds, 25) << draining.UploadingText().ToUtf8().c_str();
  EXPECT_LE(seconds, 30) << draining.UploadingText().ToUtf8().c_str();
}
