#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "CapturingLogSink.h"
#include "DicomSet/DataSetHandle.h"
#include "OwnProcess.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/QueueThread.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/UploadQueue.h"
#include "Strandel/UploadRow.h"
#include "SysUtils/Paths.h"
#include "UpQueueDataFixture.h"

namespace {

// What a test queue sent, kept outside the queue, which may delete itself.
struct QueueRecord {
  std::mutex lock;
  std::vector<WideString> sent;
  std::atomic<int> handled{0};
  std::vector<WideString> Sent() {
    std::lock_guard<std::mutex> guard(lock);
    return sent;
  }
};

class TestQueue : public LUploadQueue {
 public:
  explicit TestQueue(QueueRecord& record, bool slow = false) : record_(record), slow_(slow) {}

 protected:
  void Send(LUpQueueData*, const LJSON& message) override {
    std::lock_guard<std::mutex> guard(record_.lock);
    record_.sent.push_back(message.ToString());
  }
  // A slow consumer: every hundredth command takes a millisecond.
  void OnCommand(const QueueCommand& slot) override {
    LUploadQueue::OnCommand(slot);
    if (slow_ && ++record_.handled % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  QueueRecord& record_;
  bool slow_;
};

class UploadQueueTest : public UpQueueDataTest {
 protected:
  void TearDown() override {
    LUploadQueue::StopWorkers();  // no worker may still hold a job of the test
    UpQueueDataTest::TearDown();
  }
  static std::unique_ptr<LUpQueueData> Job(const char16_t* uid, int files, int position) {
    auto job = std::make_unique<LUpQueueData>();
    job->StudyInstanceUID = uid;
    job->StudyUID = WideString(uid) + u"-web";
    for (int i = 0; i < files; ++i) job->Files.push_back(u"/nonexistent/" + WideString(i));
    job->FilesUpState.assign(files, 0);
    job->FileSizes.assign(files, 1);
    job->Position = position;
    return job;
  }
  static void WaitIdle() {
    for (int i = 0; i < LUploadQueue::kWorkers; ++i)
      while (LQueueThread::GetInstance(i)->Go || LQueueThread::GetInstance(i)->Busy)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  QueueRecord record_;
};

TEST_F(UploadQueueTest, FilesAreDealtFromThePositionInTurn) {
  struct Case {
    int files, position;
    std::array<std::vector<int32_t>, 5> lists;
    int32_t workers;
  };
  const Case cases[] = {
      {3, 0, {{{0}, {1}, {2}, {}, {}}}, 3},
      {12, 9, {{{9}, {10}, {11}, {}, {}}}, 5},
      {7, 0, {{{0, 5}, {1, 6}, {2}, {3}, {4}}}, 5},
      {0, 0, {}, 0},
  };
  for (const Case& c : cases) {
    auto job = Job(u"1.2.3", c.files, c.position);
    EXPECT_EQ(LUploadQueue::DealFiles(*job), c.workers) << c.files << "@" << c.position;
    EXPECT_EQ(job->WorkerFiles, c.lists) << c.files << "@" << c.position;
  }

  // Through a start: workers 3 and 4 are armed with empty lists and are done at once; the others
  // find their files missing, which can never be uploaded: each ends its pass naming its file, for
  // the queue to fail the job with once every worker is done (a job "finished" without its objects
  // would lie).
  TestQueue queue(record_);
  auto job = Job(u"1.2.4", 12, 9);
  queue.PostCommand(115, job.get());
  queue.RunPendingCommands();
  EXPECT_EQ(queue.GetWorkerCount(), 5);
  EXPECT_EQ(job->state.load(), LUpQueueData::kUploading);
  WaitIdle();
  for (int i = 0; i < 5; ++i) {
    LQueueThread* worker = LQueueThread::GetInstance(i);
    EXPECT_FALSE(worker->Failed) << i;
    EXPECT_TRUE(worker->Done) << i;
    EXPECT_EQ(worker->Missing, i < 3 ? std::vector<int32_t>{9 + i} : std::vector<int32_t>{}) << i;
    EXPECT_EQ(worker->FirstMissing, i < 3 ? 9 + i : LQueueThread::kNoIndex) << i;
  }
  EXPECT_EQ(job->OSSParam.Bucket, u"ct-bucket") << "the account is filled before the workers start";
}

// A probe of a store that was out of service is one object not yet stored, to one worker; a job
// with every object stored has nothing to probe with and is dealt whole.
TEST_F(UploadQueueTest, AProbeDealsTheFirstObjectNotStoredToOneWorker) {
  const struct {
    const char* name;
    std::vector<uint8_t> stored, uploaded;
    int32_t position;
    std::vector<int32_t> probed;  // worker 0's list; empty: dealt whole
  } cases[] = {
      {"none stored", {0, 0, 0}, {0, 0, 0}, 0, {0}},
      {"the first two stored", {1, 2, 0, 0}, {0, 0, 0, 0}, 0, {2}},
      {"uploaded before the position", {0, 0, 0, 0}, {1, 1, 1, 0}, 2, {3}},
      {"every object stored", {1, 1, 1}, {0, 0, 0}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = Job(u"1.2.3", static_cast<int>(c.stored.size()), c.position);
    job->FilesStored = c.stored;
    job->FilesUpState = c.uploaded;
    job->Probe = true;
    const int32_t workers = LUploadQueue::DealProbe(*job);
    if (c.probed.empty()) {
      EXPECT_FALSE(job->Probe.load()) << "no probe without an object to send";
      EXPECT_EQ(workers, std::min<int32_t>(static_cast<int32_t>(c.stored.size()), 5));
      continue;
    }
    EXPECT_TRUE(job->Probe.load());
    EXPECT_EQ(workers, 1);
    EXPECT_EQ(job->WorkerFiles[0], c.probed);
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(job->WorkerFiles[i].empty()) << i;
  }
}

TEST_F(UploadQueueTest, MessagesOfStartPauseCancel) {
  TestQueue queue(record_);
  auto a = Job(u"A", 1, 0), b = Job(u"B", 1, 0);
  queue.PostCommand(116, nullptr);
  queue.PostCommand(117, nullptr);
  queue.PostCommand(999, a.get());
  queue.RunPendingCommands();
  EXPECT_TRUE(record_.Sent().empty()) << "no job, nothing to say";

  queue.PostCommand(115, a.get());
  queue.PostCommand(115, b.get());
  queue.RunPendingCommands();
  EXPECT_EQ(record_.Sent(), (std::vector<WideString>{u"{\"command\":3502,\"StudyUID\":\"A\"}",
                                                     u"{\"command\":3503,\"StudyUID\":\"A\"}",
                                                     u"{\"command\":3502,\"StudyUID\":\"B\"}"}));
  EXPECT_EQ(a->state.load(), LUpQueueData::kWaiting);
  EXPECT_EQ(b->state.load(), LUpQueueData::kUploading);
  EXPECT_EQ(queue.GetCurrentJob(), b.get());

  queue.PostCommand(117, nullptr);
  queue.RunPendingCommands();
  EXPECT_EQ(record_.Sent().back(), u"{\"command\":3504,\"StudyUID\":\"B\"}");
  EXPECT_EQ(queue.GetCurrentJob(), nullptr);
  EXPECT_EQ(b->state.load(), LUpQueueData::kWaiting);
}

// The view makes a row of the job (under the job's lock) while the queue starts it: the run's
// counters the row reads are set back under the same lock, never beside a reader (the
// ThreadSanitizer pass watches this case).
TEST_F(UploadQueueTest, ARowMadeWhileTheQueueStartsTheJobReadsItsCountersUnderTheLock) {
  TestQueue queue(record_);
  auto job = Job(u"1.2.9", 1, 0);
  std::atomic<bool> painting{true};
  std::thread view([&] {
    while (painting) {
      const LUploadRow row(*job);
      (void)row.LeftKnown;
    }
  });
  for (int start = 0; start < 50; ++start) {
    queue.PostCommand(115, job.get());
    queue.RunPendingCommands();
    WaitIdle();
  }
  painting = false;
  view.join();
  EXPECT_EQ(job->state.load(), LUpQueueData::kUploading);
}

// The user starts a study and removes it at once, over and over: once the queue let go of the job
// (its pause or cancel answered), the list frees it, and no worker may read it any more - not even
// one that was just waking up for the pass the start armed. The pause comes at every moment of the
// workers' wake-up, on a machine whose other programs keep every core busy, so that a worker is put
// aside by the system in the middle of its wake-up. The ThreadSanitizer pass sees any read of a job
// after the queue let go of it.
TEST_F(UploadQueueTest, AJobTheQueueLetGoOfIsReadByNoWorkerAfterwards) {
  std::atomic<bool> loading{true};
  std::vector<std::thread> load;
  for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i)
    load.emplace_back([&loading] {
      while (loading.load(std::memory_order_relaxed)) {
      }
    });
  TestQueue queue(record_);
  constexpr int kRounds = 3000;
  for (int round = 0; round < kRounds; ++round) {
    auto job = Job(u"1.2.10", 5, 0);
    queue.PostCommand(115, job.get());
    queue.RunPendingCommands();
    // Up to some 100 microseconds of the workers' wake-up, round after round.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 100);
    while (std::chrono::steady_clock::now() < until) {
    }
    queue.PostCommand(round % 2 ? 116 : 117, nullptr);
    queue.RunPendingCommands();
    EXPECT_EQ(queue.GetCurrentJob(), nullptr);
    // What the list does next: the job is freed.
  }
  loading = false;
  for (auto& thread : load) thread.join();
}

// An object with its UIDs and no pixels: a worker that reaches it tries to store it rather than set
// it aside as damaged.
void WriteObject(const std::filesystem::path& path, const std::string& sop) {
  dicom::DataSetHandle set;
  for (const auto& [tag, value] : {std::pair<uint32_t, std::string>{0x00020010, "1.2.840.10008.1.2.1"},
                                   {0x00080018, sop}, {0x0020000D, "1.2.5"}, {0x0020000E, "1.2.5.1"}})
    set.GetElement(tag)->SetValue(LVariant(value.c_str()));
  set.SaveToFile(AnsiString(path.string().c_str()));
}

TEST_F(UploadQueueTest, AFailedJobKeepsEveryFile) {
  std::filesystem::create_directories(Queue("dicom/study"));
  auto job = Job(u"1.2.5", 0, 0);
  for (int i = 0; i < 2; ++i) {
    const std::string name = "dicom/study/" + std::to_string(i) + ".dcm";
    WriteObject(Queue(name), "1.2.5.1." + std::to_string(i));
    job->Files.push_back(QueueWide(name));
    job->FilesUpState.push_back(0);
  }
  job->AutoDeleteFile = true;
  TestQueue queue(record_);
  queue.PostCommand(115, job.get());
  queue.RunPendingCommands();
  queue.FailJob();
  EXPECT_TRUE(std::filesystem::exists(Queue("dicom/study/0.dcm")));
  EXPECT_TRUE(std::filesystem::exists(Queue("dicom/study/1.dcm")));
  EXPECT_EQ(record_.Sent().back(), u"{\"command\":3508,\"StudyUID\":\"1.2.5-web\"}");
  EXPECT_EQ(job->state.load(), LUpQueueData::kFailed);
  EXPECT_TRUE(job->Finish);
  EXPECT_FALSE(queue.IsBusy());
  EXPECT_EQ(queue.GetCurrentJob(), nullptr);
  LUpQueueData back;
  back.LoadState(u"1.2.5");
  EXPECT_EQ(back.state.load(), LUpQueueData::kFailed);
  EXPECT_TRUE(back.Finish);
}

TEST_F(UploadQueueTest, TenThousandPostsToASlowConsumerAllRun) {
  auto* queue = new TestQueue(record_, true);
  queue->Start();
  CapturingLogSink log;
  std::vector<std::thread> posters;
  for (int p = 0; p < 2; ++p)
    posters.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) queue->PostCommand(900 + i % 10, nullptr);  // unknown numbers
    });
  for (auto& poster : posters) poster.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (record_.handled < 10000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The queue deletes itself once it ends: its end is awaited through the event taken first.
  LEventObject finished = queue->FinishedEvent();
  queue->Terminate();
  finished.Wait(LEventObject::INFINITE);
  EXPECT_EQ(record_.handled.load(), 10000);
  EXPECT_TRUE(record_.Sent().empty());
  EXPECT_TRUE(log.Contains(u"Commands waiting: ")) << "more than 200 waiting is logged";
}

// The shutdown ends the queue of the process for good, so the test runs in a process of its own
// (OwnProcess.h): every other test, in any order, has a queue.
void QueueIsNotHandedOutAfterTheShutdown() {
  EXPECT_NE(GetUploadQueue(), nullptr);
  ShutdownUploadQueue();
  CapturingLogSink log;
  EXPECT_EQ(GetUploadQueue(), nullptr);
  PostUploadCommand(116, nullptr);
  EXPECT_TRUE(log.Contains(u"The upload queue has ended; command refused: 116"));
}

TEST_F(UploadQueueTest, AfterTheShutdownTheQueueIsNotHandedOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        QueueIsNotHandedOutAfterTheShutdown();
        ExitWithOutcome();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// A queue whose current job the test sets, to complete it.
class CompletingQueue : public TestQueue {
 public:
  using TestQueue::TestQueue;
  using LUploadQueue::CompleteJob;
  void SetJob(LUpQueueData* job) { CurrentJob = job; }
};

std::vector<std::string> JournalFiles(const std::filesystem::path& journal) {
  std::vector<std::string> files;
  for (const AnsiString& line : ReadIntakeJournal(WideString(FromOsPath(journal.string())))) {
    LJSON message;
    if (message.LoadUtf8(line.c_str())) files.emplace_back(LReceivedObject::FromJSON(message).file.ToUtf8().c_str());
  }
  return files;
}

}  // namespace

// A study's journal names its objects until its job is done with them: once the job completes its
// record names them, and the journal keeps only an object that came meanwhile (not listed). The
// journals of finished studies are then no longer there to be read at each start-up and login.
TEST_F(UploadQueueTest, ACompletedJobsJournalKeepsOnlyObjectsItDoesNotList) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "an object came meanwhile" : "every object listed");
    const WideString study = late ? u"1.2.7" : u"1.2.6";
    const std::string name = study.ToUtf8().c_str();
    auto job = Job(study.c_str(), 0, 0);
    std::filesystem::create_directories(Queue("dicom"));
    for (int i = 0; i < (late ? 3 : 2); ++i) {
      const std::string file = "dicom/" + name + "." + std::to_string(i) + ".dcm";
      TempFolder::WriteBytes(Queue(file), "DICM");
      LReceivedObject object;
      object.StudyUID = study;
      object.file = QueueWide(file);
      LJSON line;
      object.ToJSON(line);
      ASSERT_TRUE(JournalReceivedObject(line, study, nullptr));
      if (i < 2) job->Files.push_back(QueueWide(file));
    }
    job->FilesUpState.assign(job->Files.size(), 1);
    job->FileSizes.assign(job->Files.size(), 4);
    CompletingQueue queue(record_);
    queue.SetJob(job.get());
    queue.CompleteJob(job.get());
    const std::filesystem::path journal = Queue(name + "_intake.txt");
    if (!late) {
      EXPECT_FALSE(std::filesystem::exists(journal));
      continue;
    }
    EXPECT_EQ(JournalFiles(journal), std::vector<std::string>{QueueWide("dicom/" + name + ".2.dcm").ToUtf8().c_str()});
  }
}

// The cleaners keep what records name: a finished job's objects are on the store, so its record
// names none of them; an open job's and a journal's lines are kept.
TEST_F(UploadQueueTest, AFinishedRecordNamesNoFileToKeep) {
  std::map<int32_t, std::string> listed;
  for (const int32_t state : {LUpQueueData::kFinished, LUpQueueData::kWaiting, LUpQueueData::kFailed}) {
    const std::string uid = "1.2.8." + std::to_string(state + 1);
    auto job = Job(WideString(uid.c_str()).c_str(), 0, 0);
    job->Files.push_back(QueueWide("dicom/" + uid + ".dcm"));
    job->FilesUpState = {static_cast<uint8_t>(state == LUpQueueData::kFinished)};
    job->FileSizes = {4};
    job->state = state;
    job->Finish = state == LUpQueueData::kFinished;
    job->Save();
    listed[state] = std::filesystem::path(Queue("dicom/" + uid + ".dcm")).lexically_normal().string();
  }
  const std::set<std::string> named = FilesNamedByRecords(QueueWide(""));
  EXPECT_EQ(named.count(listed[LUpQueueData::kFinished]), 0u);
  EXPECT_EQ(named.count(listed[LUpQueueData::kWaiting]), 1u);
  EXPECT_EQ(named.count(listed[LUpQueueData::kFailed]), 1u);
}
