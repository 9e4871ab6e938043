#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "CapturingLogSink.h"
#include "OVGeneral/OSSParam.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/UploadList.h"
#include "Strandel/UploadQueue.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"
#include "UpQueueDataFixture.h"

namespace {

// A list whose queue, upload thread, clock and host are the test's own.
class TestList : public LUploadList {
 public:
  explicit TestList(WideString folder) : LUploadList(nullptr), folder_(std::move(folder)) {}
  ~TestList() override {
    ReleaseEntries();
    if (prepared) prepared->Delete();
  }

  // The operator is logged in: the list's own rules decide when a study starts.
  bool UploadsWaitForLogin() const override { return false; }
  std::vector<std::pair<int32_t, LUpQueueData*>> posted;
  std::vector<std::string> messages;
  std::vector<std::string> threadCommands;
  bool busy = false;
  // A queue whose thread the test plays, instead of the flags below.
  LUploadQueue* queue = nullptr;
  // Read by the closing list while the test's queue thread changes them.
  std::atomic<LUpQueueData*> current{nullptr};
  std::atomic<size_t> pending{0};
  void SetReleaseWait(std::chrono::milliseconds wait) { releaseWait_ = wait; }
  using LUploadList::ReleaseEntries;
  LUpQueueData* prepared = nullptr;
  LDateTime now = LDateTime::Now();

  LUpQueueData* Add(const std::string& uid, int32_t state) {
    auto* entry = new LUpQueueData;
    entry->StudyInstanceUID = WideString(uid.c_str());
    entry->StudyUID = entry->StudyInstanceUID;
    entry->state = state;
    entries.push_back(entry);
    entryByStudy.emplace(entry->StudyInstanceUID, entry);
    return entry;
  }
  std::string LastMessage() const { return messages.empty() ? "" : messages.back(); }

 protected:
  WideString ListFolder() const override { return folder_; }
  void PostQueue(int32_t command, LUpQueueData* job) override {
    posted.emplace_back(command, job);
    if (queue) queue->PostCommand(command, job);
  }
  bool QueueBusy() const override { return queue ? !queue->Idle() : busy; }
  LUpQueueData* QueueCurrentJob() const override { return queue ? queue->GetCurrentJob() : current.load(); }
  size_t QueuePending() const override { return queue ? queue->PendingCommands() : pending.load(); }
  // Any waiting command may name the job.
  bool QueueRefersTo(const LUpQueueData* job) const override {
    return queue ? queue->RefersTo(job) : job == current.load() || pending.load() > 0;
  }
  LUpQueueData* TakePreparedJob() override { return std::exchange(prepared, nullptr); }
  void PostToUploadThread(const LJSON& command) override { threadCommands.push_back(command.ToStringUTF8().c_str()); }
  void Notify(const LJSON& message) override { messages.push_back(message.ToStringUTF8().c_str()); }
  LDateTime Now() const override { return now; }

 private:
  WideString folder_;
};

class UploadListTest : public UpQueueDataTest {
 protected:
  void SetUp() override {
    UpQueueDataTest::SetUp();
    list_ = std::make_unique<TestList>(folder_.Wide("") + u"/");
  }
  std::string ListFile() const {
    std::ifstream in(folder_.Path("datalist.ini"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string Uid(int i) { return "1.2.3." + std::to_string(i); }
  std::unique_ptr<TestList> list_;
};

LDateTime SecondsBefore(const LDateTime& time, double seconds) { return LDateTime(time.Value() - seconds / 86400.0); }

TEST_F(UploadListTest, IsTheContentOfUploadListViews) {
  std::unique_ptr<LShowObject> content(CreateShowObject(NoCaseString("UploadList"), nullptr));
  ASSERT_TRUE(content);
  EXPECT_EQ(content->GetClassName(), AnsiString("LUploadList"));
  auto* list = dynamic_cast<LUploadList*>(content.get());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->hoverPart, 6);
  EXPECT_EQ(list->rowHeight, 55);
  EXPECT_EQ(list->scrollBarWidth, 15);
  EXPECT_TRUE(list->borderTop);
  EXPECT_EQ(list->lineColor, 0xDCDCDCu);
}

TEST_F(UploadListTest, OnCreatePostsTheReloadAndMarksLoading) {
  list_->OnCreate();
  EXPECT_TRUE(list_->loading);
  ASSERT_EQ(list_->threadCommands.size(), 1u);
  EXPECT_NE(list_->threadCommands[0].find("123"), std::string::npos);
}

TEST_F(UploadListTest, SaveListWritesTheOrderAndNothingForAnEmptyList) {
  list_->SaveList();
  LIniFileConfig empty(folder_.Wide("datalist.ini"));
  EXPECT_EQ(empty.ReadInteger(u"info", u"size", -1), 0);
  EXPECT_EQ(ListFile().find("[list]"), std::string::npos);

  for (int i : {3, 1, 2}) list_->Add(Uid(i), LUpQueueData::kWaiting);
  list_->SaveList();
  LIniFileConfig saved(folder_.Wide("datalist.ini"));
  EXPECT_EQ(saved.ReadInteger(u"info", u"size", -1), 3);
  EXPECT_EQ(saved.ReadString(u"list", u"0", u""), WideString(u"1.2.3.3"));
  EXPECT_EQ(saved.ReadString(u"list", u"1", u""), WideString(u"1.2.3.1"));
  EXPECT_EQ(saved.ReadString(u"list", u"2", u""), WideString(u"1.2.3.2"));
  EXPECT_EQ(saved.ReadString(u"list", u"3", u"none"), WideString(u"none"));
}

TEST_F(UploadListTest, SendCountLeavesFinishedAndFailedOutAndSendsText) {
  int i = 0;
  for (int32_t state : {-1, 0, 1, 2, 3, 3, 1}) list_->Add(Uid(i++), state);
  list_->SendCount();
  EXPECT_EQ(list_->pendingCount, 4);
  EXPECT_EQ(list_->LastMessage(), R"({"command":321,"count":"4"})");
}

TEST_F(UploadListTest, TrimRemovesFinishedThenFailedOldestFirst) {
  struct Case {
    const char* name;
    int finished, failed, open, expectedSize;
  } cases[] = {
      {"the 800th append drops the oldest finished", 799, 0, 1, 799},
      {"805 reloaded are cut to 800", 805, 0, 0, 800},
      {"failed go once no finished is left", 0, 10, 790, 799},
      {"open entries are never removed", 0, 0, 800, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list_ = std::make_unique<TestList>(folder_.Wide("") + u"/");
    int i = 0;
    for (int n = 0; n < c.failed; ++n) list_->Add(Uid(i++), LUpQueueData::kFailed);
    for (int n = 0; n < c.finished; ++n) list_->Add(Uid(i++), LUpQueueData::kFinished);
    for (int n = 0; n < c.open; ++n) list_->Add(Uid(i++), n % 3);
    const size_t before = list_->entries.size();
    list_->TrimList();
    EXPECT_EQ(static_cast<int>(list_->entries.size()), c.expectedSize);
    EXPECT_EQ(list_->entryByStudy.size(), list_->entries.size());
    const size_t removed = before - list_->entries.size();
    // The survivors keep their order and the oldest went.
    if (removed) {
      EXPECT_EQ(list_->entries.front()->StudyInstanceUID, WideString(Uid(static_cast<int>(removed)).c_str()));
    }
  }
}

TEST_F(UploadListTest, TrimKeepsTheQueuesCurrentJobAndFailedBehindFinished) {
  list_->Add(Uid(0), LUpQueueData::kFailed);
  LUpQueueData* current = list_->Add(Uid(1), LUpQueueData::kFinished);
  for (int i = 2; i < 800; ++i) list_->Add(Uid(i), i == 2 ? LUpQueueData::kFinished : LUpQueueData::kWaiting);
  list_->current = current;
  list_->TrimList();
  ASSERT_EQ(list_->entries.size(), 799u);
  EXPECT_EQ(list_->entries[0]->StudyInstanceUID, WideString(u"1.2.3.0"));
  EXPECT_EQ(list_->entries[1], current);
  EXPECT_EQ(list_->entryByStudy.count(u"1.2.3.2"), 0u);
  list_->current = nullptr;  // the queue lets go before the list closes
}

// The cap deletes only studies whose objects are all on the store: failed jobs with an object not
// stored (an outage, refused registrations of studies never stored) stay with their files however
// long the list grows; a failed job whose objects are all stored (its registration refused) may go,
// behind the finished ones. What goes loses its files and records off the view's thread.
TEST_F(UploadListTest, TheCapDeletesNoStudyWithAnObjectStoredNowhereElse) {
  struct Case {
    const char* name;
    int finished, failed;
    bool failedStored;  // the failed jobs' objects are all on the store
    int expectedSize;
    bool oldestGoes;  // the oldest entry (a failed one when there are, else finished) and its files
  } cases[] = {
      {"801 failed, none stored: all stay", 0, 801, false, 801, false},
      {"801 failed, all stored: the oldest goes", 0, 801, true, 800, true},
      {"finished go before unstored failed", 2, 799, false, 800, false},
      {"finished go, then failed stored", 1, 801, true, 800, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list_ = std::make_unique<TestList>(folder_.Wide("") + u"/");
    int i = 0;
    std::vector<LUpQueueData*> failed;
    for (int n = 0; n < c.failed; ++n) failed.push_back(list_->Add(Uid(i++), LUpQueueData::kFailed));
    for (int n = 0; n < c.finished; ++n) list_->Add(Uid(i++), LUpQueueData::kFinished)->FilesUpState = {1};
    for (LUpQueueData* entry : list_->entries) {
      const std::string name = entry->StudyInstanceUID.ToUtf8().c_str();
      TempFolder::WriteBytes(Queue(name + ".dcm"), "DICM");
      entry->Files = {QueueWide(name + ".dcm")};
      if (entry->FilesUpState.empty()) entry->FilesUpState = {0};
      entry->FilesStored = {static_cast<uint8_t>(entry->state.load() == LUpQueueData::kFailed && c.failedStored)};
    }
    LUpQueueData* oldest = list_->entries.front();
    oldest->Save();
    const std::string oldestName = oldest->StudyInstanceUID.ToUtf8().c_str();
    list_->TrimList();
    EXPECT_EQ(static_cast<int>(list_->entries.size()), c.expectedSize);
    EXPECT_EQ(list_->entryByStudy.size(), list_->entries.size());
    EXPECT_EQ(list_->entries.front() != oldest, c.oldestGoes);
    // The removed records' files go on a thread of their own: waited for with a deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (c.oldestGoes &&
           (std::filesystem::exists(Queue(oldestName + ".dcm")) ||
            std::filesystem::exists(Queue(oldestName + "_data.ini"))) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(std::filesystem::exists(Queue(oldestName + ".dcm")), !c.oldestGoes);
    EXPECT_EQ(std::filesystem::exists(Queue(oldestName + "_data.ini")), !c.oldestGoes);
    // Every failed job that stayed keeps its object.
    for (LUpQueueData* entry : list_->entries)
      if (entry->state.load() == LUpQueueData::kFailed) {
        ASSERT_TRUE(FileExists(entry->Files[0])) << entry->StudyInstanceUID.ToUtf8().c_str();
      }
  }
}

// A failed job waits again once its pause is over: 60 s doubled per earlier retry, at most an hour.
// One whose file is gone stays failed until the file is there again at a later look, and a busy
// queue starts the reopened job later. One whose
// account the store refused waits for other keys, or an hour: keys mended since the refusal, found
// by a fresh read of the account, let it go at once, neither pause waited out. One whose store was
// busy or out of reach is probed at the store's pace (a second doubled per probe, at most half a
// minute) until the store answers again; its failed row names when its pause ends.
TEST_F(UploadListTest, AFailedJobIsTriedAgainAfterAGrowingPauseUnlessItsFilesAreGone) {
  struct Case {
    const char* name;
    int32_t retries;
    double secondsSinceFailure;
    bool fileThere, busy, retried;
    // The store took an object (3505) or a study (3506) this many seconds ago; none when negative.
    double answeredSecondsAgo = -1;
    int32_t answer = 3505;
    bool refused = false;  // the store refused the job's account
    bool mended = false;   // and other keys were given since
    bool reportNotTaken = false;  // the work server did not take the job's final report
    bool outage = false;          // the store was busy or out of reach
  } cases[] = {
      {"first retry after 59 s waits", 0, 59, true, false, false},
      {"first retry after 61 s", 0, 61, true, false, true},
      {"third retry after 239 s waits", 2, 239, true, false, false},
      {"third retry after 241 s", 2, 241, true, false, true},
      {"the pause stops growing at an hour", 20, 3601, true, false, true},
      {"a busy queue starts it later", 0, 61, true, true, true},
      {"files gone: stays failed", 0, 61, false, false, false},
      {"an object stored since the failure: at once", 20, 10, true, false, true, 5, 3505},
      {"a study completed since the failure: at once", 20, 10, true, false, true, 5, 3506},
      {"an answer before the failure does not count", 20, 10, true, false, false, 20, 3506},
      {"refused keys wait past the growing pause", 0, 61, true, false, false, -1, 3505, true},
      {"refused keys wait past an answer since", 0, 61, true, false, false, 5, 3505, true},
      {"refused keys are tried again after an hour", 0, 3601, true, false, true, -1, 3505, true},
      {"mended keys go at once", 3, 10, true, false, true, -1, 3505, true, true},
      {"a report not taken waits past a study completed since", 0, 10, true, false, false, 5, 3506, false, false, true},
      {"a report not taken is tried again after its pause", 0, 61, true, false, true, 5, 3506, false, false, true},
      // A store that was busy or out of reach is probed at the pace its clients ask it at.
      {"a store out of service is probed after a second", 0, 1.5, true, false, true, -1, 3505, false, false, false, true},
      {"its third probe waits four seconds", 2, 3.5, true, false, false, -1, 3505, false, false, false, true},
      {"its third probe after four seconds", 2, 4.5, true, false, true, -1, 3505, false, false, false, true},
      {"its probes stop growing at half a minute", 20, 29, true, false, false, -1, 3505, false, false, false, true},
      {"its probe after half a minute", 20, 31, true, false, true, -1, 3505, false, false, false, true},
      {"a store that answered since goes whole, no probe", 20, 10, true, false, true, 5, 3505, false, false, false, true},
  };
  const std::string file = folder_.Path("object.dcm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingLogSink log;
    std::filesystem::remove(file);
    if (c.fileThere) TempFolder::WriteBytes(file, "DICM");
    list_ = std::make_unique<TestList>(folder_.Wide("") + u"/");
    LUpQueueData* entry = list_->Add(Uid(1), LUpQueueData::kFailed);
    entry->Files.push_back(folder_.Wide("object.dcm"));
    entry->Finish = true;
    entry->RetryCount = 7;
    entry->AutoRetries = c.retries;
    // The queue's account is still the one the store refused.
    auto account = std::make_shared<LOSSParam>();
    account->AccessKey = entry->OSSParam.AccessKey = u"REFUSED";
    account->OSSType = entry->OSSParam.ObjType = u"AWSS3";
    SetQueueSources({}, [account] { return account; });
    if (c.refused) entry->NoteRefusedAccount();
    if (c.mended) account->AccessKey = u"MENDED";
    entry->ReportNotTaken = c.reportNotTaken;
    entry->StoreOutage = c.outage;
    entry->FinishTime = SecondsBefore(list_->now, static_cast<double>(ScaledMs(c.secondsSinceFailure * 1000)) / 1000);
    // The row of one whose store was out of service says when it probes the store: its pause after
    // the failure.
    const double probe = c.outage ? entry->FinishTime.Value() + static_cast<double>(LUploadList::RetryPauseMs(*entry)) / 86400000.0 : 0;
    EXPECT_NEAR(list_->NextProbeAt(*entry).Value(), probe, 1e-9);
    if (c.answeredSecondsAgo >= 0) {
      const LDateTime now = list_->now;
      list_->now = SecondsBefore(now, static_cast<double>(ScaledMs(c.answeredSecondsAgo * 1000)) / 1000);
      list_->busy = true;  // the next waiting entry is not started by the answer
      LJSON answer, reply;
      answer["command"].SetInt(c.answer);
      answer["StudyUID"].SetString(u"other");
      list_->OnExecute(answer, reply);
      list_->now = now;
    }
    list_->busy = c.busy;
    list_->OnWindowTimer(100);
    // Once a refused job's pause is over the account is read afresh, on a thread of its own, before
    // the job goes: the ticks after the read find it done.
    for (int32_t tick = 0; c.refused && c.retried && tick < 500 && entry->state.load() == LUpQueueData::kFailed; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      list_->OnWindowTimer(100);
    }
    EXPECT_EQ(entry->state.load(), c.retried ? LUpQueueData::kWaiting : LUpQueueData::kFailed);
    EXPECT_EQ(list_->posted.size(), c.retried && !c.busy ? 1u : 0u);
    if (!c.retried) {
      // A look that finds nothing to try counts as a retry: the next look waits a longer pause.
      EXPECT_EQ(entry->AutoRetries, c.fileThere ? c.retries : c.retries + 1);
      EXPECT_EQ(log.Contains(u"are damaged or gone stays failed"), !c.fileThere);
      if (c.fileThere) continue;
      EXPECT_EQ(entry->ErrorInfo, u"文件不存在：object.dcm") << "its row names what keeps it failed";
      // The file is copied back into its place: taken at the next retry, not at once.
      TempFolder::WriteBytes(file, "DICM");
      list_->OnWindowTimer(100);
      EXPECT_EQ(entry->state.load(), LUpQueueData::kFailed) << "the next look waits out its pause";
      list_->now = LDateTime(list_->now.Value() + static_cast<double>(ScaledMs(121 * 1000)) / 1000 / 86400.0);
      list_->OnWindowTimer(100);
      EXPECT_EQ(entry->state.load(), LUpQueueData::kWaiting) << "the file put back is tried at the next retry";
      continue;
    }
    EXPECT_FALSE(entry->Finish);
    EXPECT_EQ(entry->RetryCount, 0);
    EXPECT_EQ(entry->AutoRetries, c.retries + 1);
    EXPECT_EQ(entry->Probe.load(), c.outage && c.answeredSecondsAgo < 0) << "a store out of service is probed until it answers";
    EXPECT_EQ(list_->NextProbeAt(*entry).Value(), 0) << "a row that waits names no next probe";
    EXPECT_TRUE(log.Contains(u"retry " + WideString(c.retries + 1)));
    LUpQueueData saved;
    saved.LoadState(WideString(Uid(1).c_str()));
    EXPECT_EQ(saved.state.load(), LUpQueueData::kWaiting);
  }
  SetQueueSources({}, {});
}

TEST_F(UploadListTest, AutoStartWaitsForQuietAndAnIdleQueue) {
  struct Case {
    const char* name;
    double quietSeconds;
    bool reportedDone, busy, started;
  } cases[] = {
      {"quiet for 16 s starts", 16, false, false, true},
      {"quiet for 14 s waits", 14, false, false, false},
      {"a busy queue waits", 16, false, true, false},
      {"a study reported complete waits 60 s", 16, true, false, false},
      {"a study reported complete starts after 61 s", 61, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list_ = std::make_unique<TestList>(folder_.Wide("") + u"/");
    LUpQueueData* entry = list_->Add(Uid(1), LUpQueueData::kReceiving);
    list_->Add(Uid(2), LUpQueueData::kWaiting)->UpdateTime = SecondsBefore(list_->now, 100);
    entry->UpdateTime = SecondsBefore(list_->now, c.quietSeconds);
    if (c.reportedDone) list_->studyDoneSet[entry->StudyUID] = 0;
    list_->busy = c.busy;
    list_->OnWindowTimer(100);
    EXPECT_EQ(entry->state.load(), c.started ? LUpQueueData::kWaiting : LUpQueueData::kReceiving);
    if (!c.started) {
      EXPECT_TRUE(list_->posted.empty());
      continue;
    }
    ASSERT_EQ(list_->posted.size(), 1u);
    EXPECT_EQ(list_->posted[0], std::make_pair(115, entry));
    EXPECT_TRUE(std::filesystem::exists(Queue("1.2.3.1_State.ini")));
    ASSERT_EQ(list_->messages.size(), 2u);
    EXPECT_EQ(list_->messages[0], R"({"command":321,"count":"2"})");
    EXPECT_EQ(list_->messages[1], std::string(WideString(u"{\"command\":326,\"message\":\"数据接收完成，归档中...\"}").ToUtf8()));
  }
}

// A queue whose thread never runs: the test takes its commands. What it told the window is kept.
class StepQueue : public LUploadQueue {
 public:
  std::vector<int32_t> told;
  using LUploadQueue::CompleteJob;

 protected:
  void Send(LUpQueueData*, const LJSON& message) override {
    LJSON copy;
    copy = message;
    told.push_back(copy["command"].GetInt());
  }
};

// Studies quiet in the same look start one at a time, in key order: a start posted and not yet
// taken, and a current job, keep the others waiting; the next starts once the current one ends,
// and no job is ever paused for it.
TEST_F(UploadListTest, AutoStartStartsOneQuietStudyAtATime) {
  StepQueue queue;
  list_->queue = &queue;
  LUpQueueData* b = list_->Add("1.2.3.b", LUpQueueData::kReceiving);
  LUpQueueData* a = list_->Add("1.2.3.a", LUpQueueData::kReceiving);
  a->UpdateTime = b->UpdateTime = SecondsBefore(list_->now, 20);
  a->OSSParam.ObjType = b->OSSParam.ObjType = u"DEBUG";  // no account to ask for
  list_->OnWindowTimer(100);
  ASSERT_EQ(list_->posted.size(), 1u);
  EXPECT_EQ(list_->posted[0], std::make_pair(115, a));
  EXPECT_EQ(b->state.load(), LUpQueueData::kReceiving);

  list_->OnWindowTimer(100);
  EXPECT_EQ(list_->posted.size(), 1u) << "a start posted and not yet taken";
  queue.RunPendingCommands();
  ASSERT_EQ(queue.GetCurrentJob(), a);
  list_->OnWindowTimer(100);
  EXPECT_EQ(list_->posted.size(), 1u) << "a current job, before its first step";

  queue.CompleteJob(a);
  list_->OnWindowTimer(100);
  ASSERT_EQ(list_->posted.size(), 2u);
  EXPECT_EQ(list_->posted[1], std::make_pair(115, b));
  queue.RunPendingCommands();
  queue.CompleteJob(b);
  EXPECT_EQ(queue.told, (std::vector<int32_t>{3502, 3506, 3502, 3506})) << "nothing paused";
  list_->queue = nullptr;
}

// The queue is no longer busy with a job when the window reads that it ended, so the next one may
// start at once; the record is still the queue's until that message is out.
TEST_F(UploadListTest, AnEndedJobIsNoLongerTheQueuesWhenItsWindowHearsOfIt) {
  class WatchedQueue : public StepQueue {
   public:
    std::vector<std::pair<bool, bool>> idleAndHeld;
    LUpQueueData* job = nullptr;

   protected:
    void Send(LUpQueueData* sent, const LJSON& message) override {
      idleAndHeld.emplace_back(Idle(), RefersTo(job));
      StepQueue::Send(sent, message);
    }
  };
  for (const bool completed : {true, false}) {
    SCOPED_TRACE(completed ? "completed" : "failed");
    WatchedQueue queue;
    LUpQueueData* entry = list_->Add(Uid(completed ? 1 : 2), LUpQueueData::kWaiting);
    entry->OSSParam.ObjType = u"DEBUG";
    queue.job = entry;
    EXPECT_TRUE(queue.Idle());
    queue.PostCommand(115, entry);
    EXPECT_FALSE(queue.Idle());
    queue.RunPendingCommands();
    EXPECT_FALSE(queue.Idle());
    if (completed)
      queue.CompleteJob(entry);
    else
      queue.FailJob();
    ASSERT_EQ(queue.idleAndHeld.size(), 2u);
    EXPECT_EQ(queue.idleAndHeld.back(), std::make_pair(true, true));
    EXPECT_TRUE(queue.Idle());
    EXPECT_FALSE(queue.RefersTo(entry));
  }
}

TEST_F(UploadListTest, ClosingFreesTheRecordsOnlyOnceTheQueueLetGo) {
  for (bool letsGo : {true, false}) {
    SCOPED_TRACE(letsGo ? "the queue lets go" : "the queue never lets go");
    auto list = std::make_unique<TestList>(folder_.Wide("") + u"/");
    list->SetReleaseWait(std::chrono::milliseconds(500));
    LUpQueueData* uploading = list->Add(Uid(1), LUpQueueData::kUploading);
    list->Add(Uid(2), LUpQueueData::kWaiting);
    list->Add(Uid(3), LUpQueueData::kFinished);
    std::vector<LUpQueueData*> records = list->entries;
    list->current = uploading;
    list->pending = 1;
    std::chrono::steady_clock::time_point letGoAt{};
    std::thread queue([&list, &letGoAt, letsGo] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!letsGo) return;
      letGoAt = std::chrono::steady_clock::now();
      list->pending = 0;
      list->current = nullptr;
    });
    const auto begin = std::chrono::steady_clock::now();
    list->ReleaseEntries();  // what closing the view runs
    const auto returned = std::chrono::steady_clock::now();
    queue.join();
    // Against the moment the queue let go, not the thread's start: the thread may begin its
    // pause before the close does.
    if (letsGo)
      EXPECT_GE(returned, letGoAt);
    else
      EXPECT_GE(returned - begin, std::chrono::milliseconds(500));
    ASSERT_EQ(list->posted.size(), 1u);
    EXPECT_EQ(list->posted[0], std::make_pair(116, static_cast<LUpQueueData*>(nullptr)));
    EXPECT_TRUE(list->entries.empty());
    EXPECT_TRUE(list->entryByStudy.empty());
    if (!letsGo)
      for (LUpQueueData* record : records) record->Delete();  // kept by the list: still valid
  }
}

LUpQueueData* PreparedJob(const std::string& uid, std::initializer_list<const char*> sops) {
  auto* job = new LUpQueueData;
  job->StudyInstanceUID = WideString(uid.c_str());
  for (const char* sop : sops) {
    job->SopUIDs.emplace(WideString(sop), static_cast<int32_t>(job->Files.size()));
    job->Files.push_back(WideString("/device/") + WideString(sop));
    job->FileSizes.push_back(100);
    job->FilesUpState.push_back(0);
  }
  job->AttachFiles.push_back(u"/device/export.zip");
  return job;
}

void Command119(LJSON& command, const char* study, bool autoDelete) {
  command["command"].SetInt(119);
  command["StudyUID"].SetString(study);
  command["AutoDelete"].SetBool(autoDelete);
  command["PatientName"].SetString(WideString(u"张三"));
  command["PatientID"].SetString("P1");
}

TEST_F(UploadListTest, LoadStudyWithoutAMatchingPreparedJobChangesNothing) {
  list_->Add(Uid(1), LUpQueueData::kFinished);
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "another study" : "no job");
    if (prepared) list_->prepared = PreparedJob("9.9.9", {"s1"});
    LJSON command, reply;
    Command119(command, "1.2.3.5", true);
    EXPECT_TRUE(list_->LoadStudy(command, reply));
    EXPECT_EQ(list_->entries.size(), 1u);
    EXPECT_TRUE(list_->posted.empty());
    EXPECT_TRUE(list_->messages.empty());
    EXPECT_EQ(list_->prepared, nullptr);
  }
}

TEST_F(UploadListTest, LoadStudyListsSavesAndQueuesANewStudy) {
  for (bool autoDelete : {true, false}) {
    SCOPED_TRACE(autoDelete ? "AutoDelete" : "source files kept");
    list_ = std::make_unique<TestList>(folder_.Wide("") + u"/");
    list_->Add(Uid(1), LUpQueueData::kFinished);
    list_->prepared = PreparedJob("1.2.3.7", {"s1", "s2"});
    LJSON command, reply;
    Command119(command, "1.2.3.7", autoDelete);
    EXPECT_TRUE(list_->LoadStudy(command, reply));
    ASSERT_EQ(list_->entries.size(), 2u);
    LUpQueueData* job = list_->entries[1];
    EXPECT_EQ(job->state.load(), LUpQueueData::kWaiting);
    EXPECT_EQ(job->UploadMode, 3);
    EXPECT_TRUE(job->AutoDeleteFile);
    EXPECT_EQ(job->PatientName, WideString(u"张三"));
    EXPECT_EQ(job->PatientID, WideString(u"P1"));
    EXPECT_EQ(job->AttachFiles.size(), autoDelete ? 1u : 0u);
    EXPECT_EQ(list_->entryByStudy.at(u"1.2.3.7"), job);
    ASSERT_EQ(list_->posted.size(), 1u);
    EXPECT_EQ(list_->posted[0], std::make_pair(115, job));
    EXPECT_TRUE(std::filesystem::exists(Queue("1.2.3.7_data.ini")));
    LIniFileConfig saved(folder_.Wide("datalist.ini"));
    EXPECT_EQ(saved.ReadString(u"list", u"1", u""), WideString(u"1.2.3.7"));
    EXPECT_EQ(list_->LastMessage(), R"({"command":321,"count":"1"})");
  }
}

TEST_F(UploadListTest, LoadStudyOfAListedStudyAddsOnlyNewFiles) {
  LUpQueueData* entry = list_->Add("1.2.3.7", LUpQueueData::kFinished);
  LUpQueueData* first = PreparedJob("1.2.3.7", {"s1", "s2"});
  entry->Merge(first, nullptr);
  first->Delete();
  entry->FilesUpState = {1, 1};

  list_->prepared = PreparedJob("1.2.3.7", {"s1", "s2"});
  LJSON command, reply;
  Command119(command, "1.2.3.7", true);
  EXPECT_TRUE(list_->LoadStudy(command, reply));
  EXPECT_EQ(entry->state.load(), LUpQueueData::kFinished);
  EXPECT_TRUE(list_->posted.empty());

  list_->prepared = PreparedJob("1.2.3.7", {"s2", "s3"});
  EXPECT_TRUE(list_->LoadStudy(command, reply));
  ASSERT_EQ(list_->entries.size(), 1u);
  EXPECT_EQ(entry->state.load(), LUpQueueData::kWaiting);
  EXPECT_EQ(entry->Files.size(), 3u);
  EXPECT_EQ(entry->FilesUpState, (std::vector<uint8_t>{1, 1, 0}));
  EXPECT_EQ(entry->SopUIDs.at(u"s3"), 2);
  EXPECT_EQ(entry->FileSize, 3);
  EXPECT_EQ(entry->DataSize, 300u);
  ASSERT_EQ(list_->posted.size(), 1u);
  EXPECT_EQ(list_->posted[0], std::make_pair(115, entry));
}

// A device folder (119) never makes the view wait and is never dropped: while the list loads it
// waits for the reload (the study's saved record is not rewritten before it was read), and while
// the queue holds the study's job it waits for the queue, paused once, and joins on the view's
// timer. One that still waits when the list closes is told to the host.
TEST_F(UploadListTest, LoadStudyWaitsForTheReloadAndTheQueueWithoutBlocking) {
  std::unique_ptr<LUpQueueData> saved(PreparedJob("1.2.3.7", {"s0"}));
  saved->Save();
  list_->loading = true;
  list_->prepared = PreparedJob("1.2.3.7", {"s1", "s2"});
  LJSON command, reply;
  Command119(command, "1.2.3.7", true);
  EXPECT_TRUE(list_->LoadStudy(command, reply));
  EXPECT_TRUE(list_->entries.empty());

  // The reload lists the saved record, which the queue is still busy with.
  auto* loaded = new LUpQueueData;
  loaded->LoadDataFromIni(u"1.2.3.7");
  ASSERT_EQ(loaded->Files.size(), 1u) << "the saved record was rewritten before the reload read it";
  loaded->state = LUpQueueData::kUploading;
  list_->entries.push_back(loaded);
  list_->entryByStudy.emplace(loaded->StudyInstanceUID, loaded);
  list_->current = loaded;
  list_->loading = false;
  list_->OnWindowTimer(0);
  list_->OnWindowTimer(0);
  EXPECT_EQ(loaded->Files.size(), 1u);
  ASSERT_EQ(list_->posted.size(), 1u);
  EXPECT_EQ(list_->posted[0].first, 116);

  list_->current = nullptr;
  list_->OnWindowTimer(0);
  EXPECT_EQ(loaded->Files.size(), 3u);
  EXPECT_EQ(loaded->state.load(), LUpQueueData::kWaiting);
  ASSERT_EQ(list_->posted.size(), 2u);
  EXPECT_EQ(list_->posted[1], std::make_pair(115, loaded));

  // Held by the queue until the list closes: the host hears of it.
  list_->current = loaded;
  list_->prepared = PreparedJob("1.2.3.7", {"s3"});
  EXPECT_TRUE(list_->LoadStudy(command, reply));
  list_->SetReleaseWait(std::chrono::milliseconds(10));
  list_->ReleaseEntries();
  EXPECT_NE(list_->LastMessage().find("\"command\":3507"), std::string::npos) << list_->LastMessage();
  delete loaded;
}

// A late object of a study whose first two are stored: the job goes on at the new one, with the
// stored ones counted as done. A CT study stays registered; a CR study registers its new image.
TEST_F(UploadListTest, MergeResumesFromWhatIsStored) {
  for (const char* modality : {"CT", "CR"}) {
    SCOPED_TRACE(modality);
    LUpQueueData entry;
    LUpQueueData* first = PreparedJob("1.2.3.7", {"s1", "s2"});
    entry.Merge(first, nullptr);
    first->Delete();
    entry.Modality = WideString(modality);
    entry.FilesUpState = {1, 1};
    entry.Start = true;
    entry.Finish = true;
    entry.RegistrationSent = true;
    std::unique_ptr<LUpQueueData> other(PreparedJob("1.2.3.7", {"s3", "s4"}));
    other->FilesStored = {0, 1};
    ASSERT_TRUE(entry.Merge(other.get(), nullptr));
    EXPECT_EQ(entry.FilesStored, (std::vector<uint8_t>{0, 0, 0, 1})) << "a merged file keeps its stored mark";
    EXPECT_EQ(entry.RegistrationSent, std::string(modality) == "CT") << "a CR study's new image is registered";
    EXPECT_EQ(entry.Position, 2);
    EXPECT_EQ(entry.DataPos, 200u);
    EXPECT_EQ(entry.FilesUpState, (std::vector<uint8_t>{1, 1, 0, 0}));
    EXPECT_EQ(entry.Start, std::string(modality) == "CT");
    EXPECT_FALSE(entry.Finish);
  }
}

// A queue whose thread never runs: the test plays its part. A command lets go of the current job.
class PausingQueue : public LUploadQueue {
 public:
  void SetBusy(bool busy) { Busy = busy; }
  void SetJob(LUpQueueData* job) { CurrentJob = job; }
  void OnCommand(const QueueCommand& slot) override {
    commands.push_back(slot.command);
    CurrentJob = nullptr;
    SetBusy(false);
  }
  std::vector<int32_t> commands;
};

TEST_F(UploadListTest, MergeIntoAnUploadingJobPausesTheQueueAndReopensTheJob) {
  LUpQueueData entry;
  LUpQueueData* first = PreparedJob("1.2.3.7", {"s1"});
  entry.Merge(first, nullptr);
  first->Delete();
  entry.state = LUpQueueData::kUploading;
  entry.Position = 1;
  entry.Progress = 50;
  entry.DataPos = entry.RunDoneSize = entry.SpeedSize = entry.RemainSize = 100;
  entry.WorkerFiles[0] = {0};

  PausingQueue queue;
  queue.SetBusy(true);
  queue.SetJob(&entry);
  std::thread queueThread([&queue] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    queue.RunPendingCommands();
  });
  std::unique_ptr<LUpQueueData> other(PreparedJob("1.2.3.7", {"s2"}));
  other->Finish = true;
  EXPECT_TRUE(entry.Merge(other.get(), &queue));
  queueThread.join();
  EXPECT_EQ(queue.commands, std::vector<int32_t>{116});
  EXPECT_FALSE(queue.IsBusy());
  EXPECT_EQ(entry.Position, 0);
  EXPECT_EQ(entry.Progress, 0);
  EXPECT_EQ(entry.DataPos + entry.RunDoneSize + entry.SpeedSize + entry.RemainSize, 0u);
  EXPECT_TRUE(entry.WorkerFiles[0].empty());
  EXPECT_FALSE(entry.Finish) << "new objects are still to be uploaded";
  EXPECT_EQ(entry.AttachFiles.size(), 2u);
  EXPECT_FALSE(entry.Merge(other.get(), &queue));
}

// The queue is busy with another job while the entry still reads uploading (a reload left it so):
// the merge goes on at once and leaves the other job running. A queue that never lets go of the
// entry (its thread stuck) makes the merge give up after its wait, the entry unchanged.
TEST_F(UploadListTest, AMergeNeverWaitsForeverOnTheQueue) {
  LUpQueueData running;
  for (const bool holdsEntry : {false, true}) {
    SCOPED_TRACE(holdsEntry ? "the queue holds the entry" : "the queue runs another job");
    LUpQueueData entry;
    std::unique_ptr<LUpQueueData> first(PreparedJob("1.2.3.7", {"s1"}));
    entry.Merge(first.get(), nullptr);
    entry.state = LUpQueueData::kUploading;
    PausingQueue queue;
    queue.SetBusy(true);
    queue.SetJob(holdsEntry ? &entry : &running);
    std::unique_ptr<LUpQueueData> other(PreparedJob("1.2.3.7", {"s2"}));
    auto merged = std::async(std::launch::async, [&] { return entry.Merge(other.get(), &queue, std::chrono::milliseconds(300)); });
    const bool returned = merged.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned) queue.RunPendingCommands();  // lets a merge that waits on the busy flag end
    EXPECT_TRUE(returned);
    EXPECT_EQ(merged.get(), !holdsEntry);
    EXPECT_EQ(entry.Files.size(), holdsEntry ? 1u : 2u);
    EXPECT_EQ(queue.GetCurrentJob(), holdsEntry ? &entry : &running) << "the queue's own job is left alone";
    EXPECT_EQ(queue.PendingCommands(), holdsEntry ? 1u : 0u);
  }
}

}  // namespace
