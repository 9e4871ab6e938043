// The list's commands (121, 117, 115 and the intake's 3510) against the running upload queue while
// it starts, completes and fails jobs: its own thread, the five workers, the local debug store and
// the fake work server. The test's thread is the view's: it runs the commands and hands the queue's
// messages to the list. peer_study_registration.sh starts the fake and writes the objects; run
// alone, the test skips. Run under the sanitizers, a record freed while the queue or a worker still
// uses it, or a field written while the view reads it, ends the run.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "IntakeList.h"
#include "SysUtils/Paths.h"
#include "WebService/DebugFolder.h"
#include "WorkFakeFixture.h"

namespace fs = std::filesystem;

namespace {

// The messages the queue sends to the view, kept outside the queue, which deletes itself.
struct Inbox {
  std::mutex lock;
  std::vector<std::string> messages;
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock);
    return std::exchange(messages, {});
  }
};

// The upload queue as it runs in the library, but its messages go to the test's view loop instead
// of a window.
class InboxQueue : public LUploadQueue {
 public:
  explicit InboxQueue(Inbox& inbox) : inbox_(inbox) {}

 protected:
  void Send(LUpQueueData*, const LJSON& message) override {
    std::lock_guard<std::mutex> guard(inbox_.lock);
    inbox_.messages.emplace_back(message.ToStringUTF8().c_str());
  }

 private:
  Inbox& inbox_;
};

constexpr int kStudies = 6;
constexpr int kSteps = 600;

WideString StudyUID(int study) { return u"1.2.826.0.1.3680043.10.4711." + WideString(study); }

class QueueConcurrencyPeerTest : public WorkFakeTest {
 protected:
  void SetUp() override {
    WorkFakeTest::SetUp();
    if (IsSkipped()) return;
    const WideString queue = folder_.Wide("queue") + u"/";
    auto account = std::make_shared<LOSSParam>();
    account->OSSType = u"DEBUG";
    account->BucketDCM = u"stress";
    SetQueueSources([queue] { return queue; }, [account] { return account; });
    SetDebugFolder(folder_.Wide("debug"));
    fs::create_directories(folder_.Path("dicom"));
    list_ = std::make_unique<IntakeList>(queue, folder_.Wide("dicom") + u"/");
    running_ = new InboxQueue(inbox_);
    running_->Start();
    list_->queue = running_;
    list_->fixedClock = true;
    list_->now = LDateTime::Now();
  }
  void TearDown() override {
    if (running_) {
      list_->queue = nullptr;
      // The queue deletes itself once it ends: its end is awaited through the event taken first.
      LEventObject finished = running_->FinishedEvent();
      running_->Terminate();
      finished.Wait(LEventObject::INFINITE);
      LUploadQueue::StopWorkers();
    }
    list_.reset();
    SetDebugFolder(u"");
    if (!IsSkipped()) WorkFakeTest::TearDown();
  }

  // Object number n of the study arrives as the intake announces it; every fourth study's files
  // are missing, so that its job fails.
  void Arrive(int study, int n) {
    const WideString sop = StudyUID(study) + u".1." + WideString(n);
    fs::path file = folder_.Path("dicom") / ("s" + std::to_string(study) + "_" + std::to_string(n) + ".dcm");
    if (study % 4 != 3) fs::copy_file(files_ / "dx/1.dcm", file, fs::copy_options::overwrite_existing);
    LJSON object, reply;
    StoredObject(object, StudyUID(study), sop, FromOsPath(file.string()));
    list_->OnExecute(object, reply);
    ForgetRemoved();
    sent_[StudyUID(study)].insert(sop);
  }
  void Run(int32_t number, int32_t row = -1) {
    if (row >= 0) list_->SetPendingRow(row);
    LJSON command, reply;
    command["command"].SetInt(number);
    list_->OnExecute(command, reply);
    ForgetRemoved();
  }
  // The queue's messages, handled on the view's thread as the window would hand them over; the
  // clock moves on and the two parts of the view's timer this test is about run: objects that
  // waited while the queue held their job join it, and received studies go quiet and start.
  void Step() {
    for (const std::string& text : inbox_.Take()) {
      LJSON message, reply;
      message.LoadUtf8(text.c_str());
      list_->OnExecute(message, reply);
    }
    ForgetRemoved();
    list_->now = LDateTime(list_->now.Value() + 20.0 / 86400.0);
    list_->RetryDeferredObjects();
    list_->AutoStart();
    ForgetRemoved();
  }
  // A study no longer listed, or listed by another job, was removed with its objects: the tick can
  // make a new job of it at once, from an object that waited.
  void ForgetRemoved() {
    for (auto& [study, sops] : sent_) {
      const LUpQueueData* entry = list_->Entry(study);
      if (entry != jobs_[study]) sops.clear();
      jobs_[study] = entry;
    }
  }
  bool EachStudyOnce() const {
    std::set<WideString> seen;
    for (const LUpQueueData* entry : list_->entries)
      if (!seen.insert(entry->StudyInstanceUID).second) return false;
    return true;
  }
  // Every job has ended: completed, or failed for want of its files. A job that failed for a
  // passing cause (a slow answer on a busy machine) is tried again after its pause, which the
  // stepping clock soon passes, so it is waited for. An object that arrived while the queue held
  // its job joins the job on a later tick: until then its study has not settled either.
  bool Settled() {
    if (running_->GetCurrentJob() || running_->PendingCommands() > 0) return false;
    for (const LUpQueueData* entry : list_->entries) {
      const int32_t state = entry->state.load();
      const bool filesMissing = entry->StudyInstanceUID.back() == u'3';
      if (state != LUpQueueData::kFinished && !(state == LUpQueueData::kFailed && filesMissing)) return false;
      for (const WideString& sop : sent_[entry->StudyInstanceUID])
        if (!entry->SopUIDs.count(sop)) return false;
    }
    return true;
  }

  Inbox inbox_;
  InboxQueue* running_ = nullptr;
  std::unique_ptr<IntakeList> list_;
  std::map<WideString, std::set<WideString>> sent_;
  std::map<WideString, const LUpQueueData*> jobs_;
};

TEST_F(QueueConcurrencyPeerTest, ListCommandsMeetTheQueueAsItStartsCompletesAndFailsJobs) {
  std::mt19937 random(20261214);
  std::map<int, int> next;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int step = 0; step < kSteps && std::chrono::steady_clock::now() < end; ++step) {
    const int study = static_cast<int>(random() % kStudies);
    Arrive(study, next[study]++);
    Step();
    const int32_t rows = static_cast<int32_t>(list_->entries.size());
    if (rows > 0) {
      switch (random() % 8) {
        case 0: Run(121); break;
        case 1: Run(117, static_cast<int32_t>(random() % rows)); break;
        case 2:
        case 3: Run(115, static_cast<int32_t>(random() % rows)); break;
        default: break;
      }
    }
    Step();
    ASSERT_TRUE(EachStudyOnce()) << "step " << step;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // Nothing new arrives: every job ends, completed or failed.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!Settled() && std::chrono::steady_clock::now() < settle) {
    Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string states;
  for (const LUpQueueData* entry : list_->entries)
    states += " " + std::string(entry->StudyInstanceUID.ToUtf8()) + ":" + std::to_string(entry->state.load()) + " (" +
              std::to_string(entry->SopUIDs.size()) + " of " + std::to_string(sent_[entry->StudyInstanceUID].size()) +
              " sent objects)";
  ASSERT_TRUE(Settled()) << "studies and states:" << states;
  ASSERT_TRUE(EachStudyOnce());
  for (const LUpQueueData* entry : list_->entries) {
    const WideString& study = entry->StudyInstanceUID;
    for (const WideString& sop : sent_[study]) EXPECT_TRUE(entry->SopUIDs.count(sop)) << sop.ToUtf8();
    EXPECT_EQ(entry->state.load() == LUpQueueData::kFinished, study.back() != u'3') << study.ToUtf8();
    // The record on disk lists what the entry lists.
    LUpQueueData saved;
    saved.LoadDataFromIni(study);
    EXPECT_EQ(saved.Files, entry->Files) << study.ToUtf8();
  }
}

}  // namespace
