// Large objects going to the OSS fake in parts over slow uplinks behind deep buffers, in real time,
// all lines at once (peer_buffered_line_oss.sh starts the fake and a tests/host/buffering_line.py
// relay for each line, TLS passed through, and names them in BUFFERED_LINES). Each upload goes
// through the part loop with the worker's byte progress, as the queue sends it, while the test
// reads its row as the list makes it: no stall said while the line moves, no rate over twice the
// line's in its first seconds, the rate shown following the line, the object stored byte for byte
// and no upload left open. Run alone, it skips.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EnvText.h"
#include "Strandel/PartUpload.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadByteProgress.h"
#include "Strandel/UploadRow.h"
#include "SysUtils/MemoryStream.h"
#include "WebService/HttpClient.h"
#include "WebService/ObjStorageParam.h"

namespace {

constexpr uint64_t kObjectSize = (5u << 20) + 1300000;  // two parts, the second short
// A shown rate counts as the line's within this factor of the pace the upload had from its start to
// its end (what the buffers took at once sways both; a loaded machine may slow the relay's own pace).
constexpr double kRateFactor = 3.0;
// In a line's first seconds the buffers take megabytes at once: no row reads over this factor of
// the line's rate then (it shows none until one is measured).
constexpr double kEarlySeconds = 20.0;
constexpr double kEarlyFactor = 2.0;

// The stall limit, and what the sockets on both sides of a relay hold beyond its buffer at most.
constexpr double kStallSeconds = 20.0;
constexpr double kSocketSlack = 512 * 1024;

// name:port:rate:after:laterRate:pid:buffer, as the script names them. A later rate of 0 holds the
// line once it passed after bytes, until its relay (pid) is told to go on.
struct Line {
  std::string name;
  int port = 0;
  double rate = 0, laterRate = 0;
  uint64_t after = 0;
  int pid = 0;
  double buffer = 0;
  bool Held() const { return after > 0 && laterRate == 0; }
  // When the held line's row said stalled, seconds after the line held; -1 while not.
  double stalledAfter = -1;
  double letGoAt = -1;
  bool movedAgain = false;
  // What the row said.
  std::vector<std::string> stallsMoving;
  std::string lastText;  // the last text before a stall, for its message
  std::vector<double> ratesBefore, ratesAfter;  // the line's change splits them (ratesAfter only)
  std::vector<double> ratesEarly;  // those drawn in the first kEarlySeconds
  LPartOutcome outcome = LPartOutcome::kFailed;
  double seconds = 0;  // the upload's, from its start to the store's last answer
};

// The rates drawn in the later half of a run: the one shown at a single moment may be a sample
// taken as a part began or ended.
double LaterMedian(std::vector<double> rates) {
  rates.erase(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2));
  std::nth_element(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2), rates.end());
  return rates[rates.size() / 2];
}

std::vector<Line> Lines() {
  std::vector<Line> lines;
  std::istringstream all(Env("BUFFERED_LINES"));
  for (std::string item; std::getline(all, item, ',');) {
    std::istringstream fields(item);
    Line line;
    std::string port, rate, after, later, pid, buffer;
    std::getline(fields, line.name, ':');
    std::getline(fields, port, ':');
    std::getline(fields, rate, ':');
    std::getline(fields, after, ':');
    std::getline(fields, later, ':');
    std::getline(fields, pid, ':');
    std::getline(fields, buffer, ':');
    line.port = std::stoi(port);
    line.rate = std::stod(rate);
    line.after = std::stoull(after);
    line.laterRate = std::stod(later);
    line.pid = std::stoi(pid);
    line.buffer = std::stod(buffer);
    lines.push_back(line);
  }
  return lines;
}

// When the line's relay changed its rate (it prints "changed" and the wall-clock time after its
// port, into "<PART_WORK_DIR>/<name>.port"), in seconds after began; infinity while it has not.
double ChangedAt(const Line& line, std::chrono::system_clock::time_point began) {
  std::ifstream printed(Env("PART_WORK_DIR") + "/" + line.name + ".port");
  for (std::string word; printed >> word;) {
    if (word != "changed") continue;
    double when = 0;
    if (!(printed >> when)) break;
    return when - std::chrono::duration<double>(began.time_since_epoch()).count();
  }
  return std::numeric_limits<double>::infinity();
}

// The rate in a row's progress text ("(12.5KB/s)"), bytes a second; -1 when it shows none.
double ShownRate(const std::string& text) {
  const size_t open = text.rfind('(');
  if (open == std::string::npos || text.find("/s)", open) == std::string::npos) return -1;
  const double value = std::atof(text.c_str() + open + 1);
  return text.find("MB/s", open) != std::string::npos ? value * 1048576 : value * 1024;
}

class BufferedLinePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("BUFFERED_LINES").empty() || Env("OSS_PORT").empty())
      GTEST_SKIP() << "BUFFERED_LINES or OSS_PORT not set (peer_buffered_line_oss.sh starts the lines)";
    lines_ = Lines();
    std::string connectTo = Host(Env("OSS_BUCKET")) + ":443:127.0.0.1:" + Env("OSS_PORT");
    for (const Line& line : lines_) connectTo += ";" + Host(line.name) + ":443:127.0.0.1:" + std::to_string(line.port);
    LHttpClient::SetCaFile(AnsiString(Env("OSS_CA")));
    LHttpClient::SetConnectTo(AnsiString(connectTo));
  }
  void TearDown() override {
    LHttpClient::SetConnectTo("");
    LHttpClient::SetCaFile("");
  }
  static std::string Host(const std::string& bucket) { return bucket + "." + Env("OSS_DOMAIN"); }
  static LObjParam Account(const std::string& bucket) {
    return {WideString(AnsiString(Env("OSS_KEY_ID"))), WideString(AnsiString(Env("OSS_SECRET"))),
            WideString(AnsiString(bucket)), WideString(AnsiString(Env("OSS_DOMAIN"))), u"OSS", u""};
  }
  // Uploads in parts the fake holds begun and neither completed nor aborted, on any bucket.
  static std::string OpenUploads() {
    LHttpClient http(AnsiString("https://" + Host(Env("OSS_BUCKET")) + "/__fake/uploads"));
    return std::string(AnsiString(http.Get(WideString())));
  }
  std::vector<Line> lines_;
};

}  // namespace

TEST_F(BufferedLinePeerTest, MovingSlowLinesToOSSAreNoStallAndTheirObjectsAreStoredWhole) {
  std::string source(kObjectSize, '\0');
  std::mt19937 random(127);
  for (char& c : source) c = static_cast<char>(random());
  const AnsiString key = "buffered/line.dcm";

  std::vector<std::unique_ptr<LUpQueueData>> jobs;
  std::vector<std::thread> uploads;
  std::vector<std::atomic<bool>> done(lines_.size());
  for (size_t i = 0; i < lines_.size(); ++i) {
    Line& line = lines_[i];
    auto job = std::make_unique<LUpQueueData>();
    job->state = LUpQueueData::kUploading;
    job->DataSize = job->RemainSize = kObjectSize;
    job->FileSizes = {static_cast<int32_t>(kObjectSize)};
    LUpQueueData* const entry = job.get();
    jobs.push_back(std::move(job));
    std::atomic<bool>& ended = done[i];
    uploads.emplace_back([&line, &ended, entry, &source, key] {
      auto account = LObjStorageParam::Create(Account(line.name));
      LObjClient* client = account->GetClient();
      if (!client) {
        ended = true;
        return;
      }
      LMemoryStream stream;
      stream.SetSize(source.size());
      std::memcpy(stream.Memory(), source.data(), source.size());
      LUploadByteProgress progress(*entry, 0, kObjectSize);
      client->WatchSent(&progress);
      LPartUploadHooks hooks;
      hooks.progress = &progress;
      hooks.body = [&progress](uint64_t bytes) { progress.Expect(bytes); };
      hooks.save = [](bool) {};
      progress.Reset();
      const auto started = std::chrono::steady_clock::now();
      line.outcome = UploadInParts(*client, key, stream, kObjectSize, entry->PartUploads, 0, hooks);
      line.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      client->WatchSent(nullptr);
      ended = true;
    });
  }
  // The rows, as the list makes them, until every upload ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  const auto began = std::chrono::steady_clock::now();
  const auto beganOnTheClock = std::chrono::system_clock::now();
  for (bool all = false; !all && std::chrono::steady_clock::now() < deadline;) {
    all = true;
    for (size_t i = 0; i < lines_.size(); ++i) {
      Line& line = lines_[i];
      if (done[i]) continue;
      all = false;
      const WideString text = LUploadRow(*jobs[i]).UploadingText();
      const std::string plain(text.ToUtf8().c_str());
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      const std::string seen = std::to_string(seconds) + " s: " + plain;
      // The held line passes bytes at its rate until it holds, as its relay says (a busy machine may
      // start the upload late); it is let go once its row said stalled, and the row may say so until
      // the line moved the upload again (what its buffers held drains first).
      const double heldAt = line.Held() ? ChangedAt(line, beganOnTheClock) : 0;
      const bool held = line.Held() && seconds >= heldAt && !line.movedAgain;
      if (text.find(u"上传停滞") == 0 && held) {
        if (line.stalledAfter < 0) {
          line.stalledAfter = seconds - heldAt;
          line.letGoAt = seconds;
          kill(line.pid, SIGUSR1);
        }
      } else if (text.find(u"上传停滞") == 0) {
        line.stallsMoving.push_back(seen + ", after " + line.lastText);
      } else {
        line.lastText = seen;
        if (line.letGoAt >= 0) line.movedAgain = true;
      }
      // Never said: let go late, the failure is told below.
      if (line.Held() && line.letGoAt < 0 && seconds > heldAt + 120) {
        line.letGoAt = seconds;
        kill(line.pid, SIGUSR1);
      }
      const double rate = ShownRate(plain);
      // The line slows once it passed its first bytes (after) at the old pace: the rates drawn
      // from a few seconds later on are the slower line's.
      const bool slowed = line.after > 0 && seconds > static_cast<double>(line.after) / line.rate + 5;
      if (rate > 0) (slowed ? line.ratesAfter : line.ratesBefore).push_back(rate);
      if (rate > 0 && seconds <= kEarlySeconds) line.ratesEarly.push_back(rate);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (std::thread& upload : uploads) upload.join();

  for (Line& line : lines_) {
    SCOPED_TRACE(line.name);
    EXPECT_EQ(line.outcome, LPartOutcome::kStored);
    EXPECT_TRUE(line.stallsMoving.empty()) << "said stalled while the line moved: " << line.stallsMoving.front();
    for (const double early : line.ratesEarly)
      EXPECT_LE(early, kEarlyFactor * line.rate) << "a rate over the line's (" << line.rate << " B/s) in its first seconds";
    if (line.Held()) {
      // Within the limit and what its buffers held, drained at the line's rate, with a few seconds
      // for the look at the row; not before the limit. They held no more than what the part under
      // way had yet to pass when the line held.
      const double left = static_cast<double>(PartSizeFor(kObjectSize) - std::min(PartSizeFor(kObjectSize), line.after));
      const double bound = kStallSeconds + std::min(line.buffer + kSocketSlack, left) / line.rate + 8;
      EXPECT_GE(line.stalledAfter, 0) << "the held line was never said stalled";
      EXPECT_LE(line.stalledAfter, bound) << "the held line was said stalled late";
      EXPECT_GE(line.stalledAfter, kStallSeconds - 1) << "the held line was said stalled before the limit";
      std::printf("%s: said stalled %.1f s after the line held\n", line.name.c_str(), line.stalledAfter);
    }
    const bool slows = line.after > 0 && !line.Held();
    const std::vector<double>& rates = slows ? line.ratesAfter : line.ratesBefore;
    ASSERT_FALSE(rates.empty()) << "no rate shown";
    if (slows) {
      ASSERT_FALSE(line.ratesBefore.empty());
      // The row follows the line within seconds, so the rates drawn just before the border may be
      // the slower line's already: the fall is measured from the fastest drawn before it.
      const double fastest = *std::max_element(line.ratesBefore.begin(), line.ratesBefore.end());
      EXPECT_LT(LaterMedian(rates), fastest / 1.5) << "the rate shown falls with the line";
    } else if (!line.Held()) {
      const double pace = static_cast<double>(kObjectSize) / line.seconds;
      EXPECT_GE(LaterMedian(rates), pace / kRateFactor) << "the rate shown is the line's (" << pace << " B/s)";
      EXPECT_LE(LaterMedian(rates), pace * kRateFactor) << "the rate shown is the line's (" << pace << " B/s)";
    }
    auto account = LObjStorageParam::Create(Account(line.name));
    LMemoryStream stored;
    ASSERT_TRUE(account->GetStream(WideString(key), &stored, nullptr)) << "the object is not in the store";
    const std::string got(reinterpret_cast<const char*>(stored.Memory()), static_cast<size_t>(stored.GetSize()));
    EXPECT_TRUE(got == source) << "the stored object is not its source byte for byte (" << got.size() << " bytes)";
  }
  EXPECT_EQ(OpenUploads(), "") << "uploads in parts left open";
}

namespace {

// An object below the queue's parts goes to OSS as the queue sends it (the worker's byte progress,
// one whole-object request), which the OSS client sends in parts of its own over a slow line
// (peer_oss_small_object_line.sh starts one line). Run alone, it skips.
class OssSmallObjectPeerTest : public BufferedLinePeerTest {};

// The percentage in a row's progress text ("上传中...41%，..."); -1 when it shows none.
int ShownPercent(const std::string& text) {
  const std::string lead(WideString(u"上传中...").ToUtf8().c_str());
  if (text.rfind(lead, 0) != 0) return -1;
  return std::atoi(text.c_str() + lead.size());
}

}  // namespace

// The row moves with the parts the store answers: its percentage rises through several values, a
// rate is drawn before the object is stored, and the percentage never falls.
TEST_F(OssSmallObjectPeerTest, AnObjectSentInTheClientsOwnPartsMovesItsRow) {
  constexpr uint64_t kSize = 3600000;
  ASSERT_LT(kSize, kPartUploadFrom);
  ASSERT_EQ(lines_.size(), 1u);
  const Line& line = lines_.front();
  std::string source(kSize, '\0');
  std::mt19937 random(142);
  for (char& c : source) c = static_cast<char>(random());
  const WideString key = u"small/object.dcm";

  LUpQueueData job;
  job.state = LUpQueueData::kUploading;
  job.DataSize = job.RemainSize = kSize;
  job.FileSizes = {static_cast<int32_t>(kSize)};
  auto account = LObjStorageParam::Create(Account(line.name));
  ASSERT_NE(account->GetClient(), nullptr);
  std::atomic<bool> ended{false};
  LPartOutcome outcome = LPartOutcome::kFailed;
  std::thread upload([&] {
    LMemoryStream stream;
    stream.SetSize(source.size());
    std::memcpy(stream.Memory(), source.data(), source.size());
    LUploadByteProgress progress(job, 0, kSize);
    account->GetClient()->WatchSent(&progress);
    LPartUploadHooks hooks;
    hooks.progress = &progress;
    hooks.body = [&progress](uint64_t bytes) { progress.Expect(bytes); };
    progress.Reset();
    outcome = PutJobFile(job, 0, *account, key, stream, hooks);
    account->GetClient()->WatchSent(nullptr);
    ended = true;
  });
  std::vector<int> percents;
  std::vector<std::string> seen, fallen;
  bool rateShown = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    const std::string text(LUploadRow(job).UploadingText().ToUtf8().c_str());
    const int percent = ShownPercent(text);
    if (percent >= 0 && !percents.empty() && percent < percents.back()) fallen.push_back(seen.back() + " -> " + text);
    if (percent >= 0 && (percents.empty() || percent != percents.back())) {
      percents.push_back(percent);
      seen.push_back(text);
    }
    rateShown = rateShown || ShownRate(text) > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  upload.join();
  ASSERT_EQ(outcome, LPartOutcome::kStored);
  std::string shown;
  for (const std::string& text : seen) shown += "\n  " + text;
  EXPECT_GE(percents.size(), 4u) << "the percentage rises through several values:" << shown;
  EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](int p) { return p >= 25 && p <= 75; }))
      << "the row reads the middle of the object while it goes:" << shown;
  EXPECT_TRUE(rateShown) << "a rate is drawn before the object is stored:" << shown;
  EXPECT_TRUE(fallen.empty()) << "the percentage fell: " << fallen.front();
  LMemoryStream stored;
  ASSERT_TRUE(account->GetStream(key, &stored, nullptr)) << "the object is not in the store";
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(stored.Memory()), static_cast<size_t>(stored.GetSize())) == source)
      << "the stored object is not its source byte for byte";
}
