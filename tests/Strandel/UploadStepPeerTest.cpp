// The upload step against the fake work server (WorkFakeFixture.h). Most checks set the workers'
// flags themselves (the workers stay idle); some run studies through the real workers into the
// debug store.
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "CapturingLogSink.h"
#include "Strandel/QueueThread.h"
#include "SysUtils/TimeScale.h"
#include "SysUtils/Paths.h"
#include "WebService/DebugFolder.h"
#include "WorkFakeFixture.h"

namespace {

struct WorkerState {
  int32_t curIndex = LQueueThread::kNoIndex;
  bool done = false;
  bool failed = false;
};

class UploadStepPeerTest : public WorkFakeTest {
 protected:
  void TearDown() override {
    SetWorkers({{}, {}, {}, {}, {}});
    WorkFakeTest::TearDown();
  }
  static void SetWorkers(std::initializer_list<WorkerState> states) {
    int32_t i = 0;
    for (const WorkerState& state : states) {
      LQueueThread* worker = LQueueThread::GetInstance(i++);
      worker->CurIndex = state.curIndex;
      worker->Done = state.done;
      worker->Failed = state.failed;
    }
  }
  // A job of the files already started (no start registration), with sizes 100, 200, 300, ...
  std::unique_ptr<LUpQueueData> Started(const char16_t* modality, std::initializer_list<std::string> files) {
    auto job = Job(modality, files);
    job->Start = true;
    job->StudyUID = u"study-1";
    job->SeriesUID = u"series-1";
    for (size_t i = 0; i < job->Files.size(); ++i) job->FileSizes.push_back(static_cast<int32_t>(100 * (i + 1)));
    for (int32_t size : job->FileSizes) job->DataSize += size;
    job->RemainSize = job->DataSize;
    return job;
  }
  std::vector<int32_t> Commands() {
    std::vector<int32_t> commands;
    for (const WideString& text : queue_.Sent()) {
      LJSON message;
      message.Load(text);
      commands.push_back(message.Get("command").GetInt());
    }
    return commands;
  }
};

TEST_F(UploadStepPeerTest, AOneFileJobCompletesAtTheStepItsWorkerIsDone) {
  auto job = Started(u"DX", {"dx/1.dcm"});
  job->AutoDeleteFile = true;
  queue_.SetJob(job.get(), 1);
  SetWorkers({{}});
  EXPECT_TRUE(queue_.UploadQueue_Upload());
  EXPECT_TRUE(queue_.Sent().empty()) << "nothing handled, nothing shown";
  EXPECT_EQ(queue_.GetCurrentJob(), job.get());
  EXPECT_TRUE(queue_.IsBusy());

  SetWorkers({{0, true}});
  EXPECT_TRUE(queue_.UploadQueue_Upload());
  EXPECT_EQ(Commands(), std::vector<int32_t>{3506}) << "m = 0 = Position: no progress, straight to completion";
  EXPECT_EQ(queue_.GetCurrentJob(), nullptr);
  EXPECT_FALSE(queue_.IsBusy());
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, u"/cbct/savectdata");
  EXPECT_EQ(calls[0].request.Get("progress").GetString(), u"100");

  LUpQueueData saved;
  saved.LoadState(u"job-study");
  EXPECT_EQ(saved.state.load(), LUpQueueData::kFinished);
  EXPECT_TRUE(saved.Finish);
  EXPECT_EQ(saved.DataPos, 0u);
  EXPECT_FALSE(saved.FinishTime.IsEmpty());
  EXPECT_TRUE(std::filesystem::exists(Queue("job-study_data.ini"))) << "the whole record is saved";
  EXPECT_FALSE(std::filesystem::exists(Queue("files/dx/1.dcm"))) << "AutoDeleteFile";
  EXPECT_EQ(job->FilesUpState, std::vector<uint8_t>{1});
}

TEST_F(UploadStepPeerTest, ProgressWaitsForTheLowestHandledFile) {
  // Ten files dealt in turn: worker w holds w and w + 5.
  auto job = Started(u"DX", {"dx/1.dcm", "dx/2.dcm", "dx/3.dcm", "dx/1.dcm", "dx/2.dcm", "dx/3.dcm", "dx/1.dcm",
                             "dx/2.dcm", "dx/3.dcm", "dx/1.dcm"});
  queue_.SetJob(job.get(), 5);
  // The worker of the last file is done first; the others have handled nothing.
  SetWorkers({{}, {}, {}, {}, {9, true}});
  EXPECT_TRUE(queue_.UploadQueue_Upload());
  EXPECT_TRUE(queue_.Sent().empty());
  EXPECT_EQ(job->Position, 0);
  EXPECT_EQ(queue_.GetCurrentJob(), job.get());

  SetWorkers({{0}, {6}, {7}, {3}, {9, true}});
  EXPECT_TRUE(queue_.UploadQueue_Upload());
  EXPECT_EQ(job->Position, 0) << "the lowest handled index is still the starting one";
  EXPECT_TRUE(queue_.Sent().empty());

  SetWorkers({{5}, {6}, {7}, {3}, {9, true}});
  EXPECT_TRUE(queue_.UploadQueue_Upload());
  EXPECT_EQ(job->Position, 3);
  EXPECT_EQ(job->DataPos, 900u) << "files 1 to 3: the file at the starting Position is not counted";
  EXPECT_EQ(job->FilesUpState, (std::vector<uint8_t>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0}))
      << "the handled files are marked: a merge goes on after them";
  EXPECT_EQ(Commands(), std::vector<int32_t>{3505});
  EXPECT_EQ(queue_.GetCurrentJob(), job.get());
  EXPECT_TRUE(Calls().empty());
  LUpQueueData saved;
  saved.LoadState(u"job-study");
  EXPECT_EQ(saved.Position, 3) << "each step saves the state";

  SetWorkers({{5, true}, {6, true}, {7, true}, {8, true}, {9, true}});
  EXPECT_TRUE(queue_.UploadQueue_Upload());
  EXPECT_EQ(Commands(), (std::vector<int32_t>{3505, 3505, 3506}));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.Get("file").Size(), 10);
}

TEST_F(UploadStepPeerTest, ResumedJobsRegisterOnlyWhatIsMissing) {
  // At its last index with every worker done: straight to the final registration.
  auto job = Started(u"CR", {"cr/1.dcm", "cr/2.dcm"});
  job->Position = 1;
  job->OrderGuid = u"order-1";
  queue_.SetJob(job.get(), 1);
  SetWorkers({{1, true}});
  EXPECT_TRUE(queue_.UploadQueue_Upload());
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u) << "Start already TRUE: no second start registration";
  EXPECT_EQ(calls[0].path, u"/cr/toolsupdatecr");
  EXPECT_EQ(MemberNames(calls[0].request), Names({u"StudyUID", u"SeriesUID", u"orderGUID", u"Toothkind", u"Modality",
                                                  u"OSSType", u"progress", u"command"}));
  EXPECT_EQ(calls[0].request.Get("orderGUID").GetString(), u"order-1");
  EXPECT_EQ(calls[0].request.Get("progress").ToString(), u"\"100\"");
  EXPECT_EQ(Commands(), std::vector<int32_t>{3506});

  // Finish already set: left as it is.
  Fake("/fake/reset", u"");
  auto finished = Started(u"CR", {"cr/1.dcm"});
  finished->Finish = true;
  finished->state = LUpQueueData::kUploading;
  queue_.SetJob(finished.get(), 1);
  SetWorkers({{0, true}});
  EXPECT_TRUE(queue_.UploadQueue_Upload());
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(queue_.GetCurrentJob(), finished.get());
  EXPECT_EQ(finished->state.load(), LUpQueueData::kUploading);
  queue_.SetJob(nullptr);
}

TEST_F(UploadStepPeerTest, AStartRegistrationRunsOnceAndAFailedOneEndsTheJob) {
  auto job = Job(u"CT", {"ct/1.dcm", "ct/1.dcm"});
  queue_.SetJob(job.get(), 2);
  SetWorkers({{}, {}});
  EXPECT_TRUE(queue_.UploadQueue_Upload());
  EXPECT_TRUE(queue_.UploadQueue_Upload());
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.Get("progress").GetString(), u"0");
  EXPECT_TRUE(job->Start);

  CapturingLogSink log;
  auto empty = Job(u"CT", {});
  queue_.SetJob(empty.get(), 0);
  EXPECT_FALSE(queue_.UploadQueue_Upload());
  EXPECT_TRUE(log.Contains(u"StartCTUpload Failed!"));
  EXPECT_EQ(empty->state.load(), LUpQueueData::kFailed);
}

// The registration that makes a study known is in the state file before it goes out: a run killed
// while the answer is awaited leaves the mark, and the resumed job, which cannot know whether the
// server took the study, sends it again rather than finish a study the server may never have heard of.
TEST_F(UploadStepPeerTest, ARegistrationIsRecordedBeforeItIsSentAndSentAgainAfterARestart) {
  Fake("/fake/script/cbct/savectdata", u"{\"delay\":1000}");
  auto job = Job(u"CT", {"ct/1.dcm"});
  queue_.SetJob(job.get(), 1);
  SetWorkers({{}});
  std::thread step([this] { queue_.UploadQueue_Upload(); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Calls().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  LUpQueueData whileSent;
  whileSent.LoadState(u"job-study");
  step.join();
  EXPECT_TRUE(whileSent.RegistrationSent) << "saved before the request went out";
  EXPECT_FALSE(whileSent.Start);
  LUpQueueData answered;
  answered.LoadState(u"job-study");
  EXPECT_TRUE(answered.Start);
  EXPECT_FALSE(answered.RegistrationSent) << "the outcome is recorded";

  // Jobs as a run killed during their registration left them: the CT and CR start registrations,
  // the final registration of another modality.
  struct Case {
    const char16_t* modality;
    const char* file;
    bool atStart;
  };
  for (const Case& c : {Case{u"CT", "ct/1.dcm", true}, Case{u"CR", "cr/1.dcm", true}, Case{u"DX", "dx/1.dcm", false}}) {
    SCOPED_TRACE(c.file);
    Fake("/fake/reset", u"");
    const bool atStart = c.atStart;
    auto resumed = atStart ? Job(c.modality, {c.file}) : Started(c.modality, {c.file});
    resumed->RegistrationSent = true;
    queue_.SetJob(resumed.get(), 1);
    SetWorkers({{0, !atStart}});
    EXPECT_TRUE(queue_.UploadQueue_Upload());
    EXPECT_EQ(Calls().size(), 1u) << "the unanswered registration is sent again";
    EXPECT_TRUE(resumed->Start);
    EXPECT_FALSE(resumed->RegistrationSent);
    EXPECT_EQ(resumed->state.load(), atStart ? LUpQueueData::kUploading : LUpQueueData::kFinished);
    queue_.SetJob(nullptr);
  }

  // A registration the server refused (a refusal code, an HTTP error) was not taken: the mark goes.
  for (const char16_t* script : {u"{\"fail\":3}", u"{\"status\":503}"}) {
    SCOPED_TRACE(WideString(script).ToUtf8().c_str());
    Fake("/fake/reset", u"");
    Fake("/fake/script/cbct/savectdata", script);
    auto refused = Job(u"CT", {"ct/1.dcm"});
    queue_.SetJob(refused.get(), 1);
    SetWorkers({{}});
    EXPECT_FALSE(queue_.UploadQueue_Upload());
    EXPECT_EQ(refused->state.load(), LUpQueueData::kFailed);
    EXPECT_EQ(Calls().size(), 3u);
    LUpQueueData failed;
    failed.LoadState(u"job-study");
    EXPECT_FALSE(failed.RegistrationSent);
    queue_.SetJob(nullptr);
  }
}

// A late CR image reopens the job while the first is still being stored (the merge clears Start):
// the next start registration names the new image alone, never the one the server already took.
TEST_F(UploadStepPeerTest, ALateCrImageIsRegisteredAloneWhileTheEarlierOneIsStillStored) {
  auto job = Job(u"CR", {"cr/1.dcm"});
  queue_.SetJob(job.get(), 1);
  SetWorkers({{}});
  EXPECT_TRUE(queue_.UploadQueue_Upload());
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(job->FilesRegistered, std::vector<uint8_t>{1});
  queue_.SetJob(nullptr);

  auto late = Job(u"CR", {"cr/2.dcm"});
  ASSERT_TRUE(job->Merge(late.get(), nullptr));
  EXPECT_FALSE(job->Start);
  queue_.SetJob(job.get(), 1);
  EXPECT_TRUE(queue_.UploadQueue_Upload());
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  LJSON& files = calls[1].request.Get("file");
  ASSERT_EQ(files.Size(), 1);
  EXPECT_NE(files.First().Get("SopUID").GetString(), calls[0].request.Get("file").First().Get("SopUID").GetString());
  EXPECT_EQ(job->FilesRegistered, (std::vector<uint8_t>{1, 1}));

  // A kill before the upload ends: the marks are in the record the next run reads.
  LUpQueueData restarted;
  restarted.LoadDataFromIni(u"job-study");
  EXPECT_EQ(restarted.FilesRegistered, (std::vector<uint8_t>{1, 1}));
}

// The workers' stored marks reach the record while the job uploads, not only when it ends: a run
// killed in the middle of the upload resumes without storing those objects again.
TEST_F(UploadStepPeerTest, StoredMarksReachTheRecordWhileTheJobUploads) {
  auto job = Started(u"DX", {"dx/1.dcm", "dx/2.dcm", "dx/3.dcm"});
  job->FilesStored = {1, 0, 1};
  queue_.SetJob(job.get(), 3);
  SetWorkers({{0}, {LQueueThread::kNoIndex}, {LQueueThread::kNoIndex}});
  EXPECT_TRUE(queue_.UploadQueue_Upload());
  LUpQueueData resumed;
  resumed.LoadDataFromIni(u"job-study");
  EXPECT_EQ(resumed.FilesStored, (std::vector<uint8_t>{1, 0, 1}));
}

TEST_F(UploadStepPeerTest, AWorkerFailureIsReportedOnSevenStepsThenTheJobFails) {
  auto job = Started(u"DX", {"dx/1.dcm", "dx/2.dcm"});
  queue_.SetJob(job.get(), 2);
  SetWorkers({{0, true}, {LQueueThread::kNoIndex, true, true}});
  for (int step = 1; step <= 7; ++step) EXPECT_FALSE(queue_.UploadQueue_Upload()) << step;
  const auto sent = queue_.Sent();
  ASSERT_EQ(sent.size(), 8u);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(sent[i], u"{\"command\":3507,\"StudyUID\":\"study-1\",\"message\":\"上传文件错误，请确认网络是否正常！\"}");
  EXPECT_TRUE(sent[7].Contains(u"\"command\":3508"));
  EXPECT_EQ(queue_.GetCurrentJob(), nullptr);
  EXPECT_EQ(job->state.load(), LUpQueueData::kFailed);
  for (const WideString& file : job->Files) EXPECT_TRUE(FileExists(file));
}

// A final report the work server refuses (with its reason) or does not answer fails the job after
// one round of tries, so the queue goes on: another study is stored and registered meanwhile. The
// failed job's retry, once the server takes the report, sends the report alone: no object is stored
// again and the study is not registered again.
TEST_F(UploadStepPeerTest, AFinalReportNotTakenFailsTheJobAndItsRetrySendsOnlyTheReport) {
  struct Case {
    const char16_t* modality;
    const char* file;
    const char* report;
    const char* start;  // the start registration
    const char16_t* script;
    const char16_t* row;
  } cases[] = {
      {u"CR", "cr/1.dcm", "/cr/toolsupdatecr", "/cr/uploadtoolssavecr", u"{\"code\":0,\"info\":\"订单不存在\"}",
       u"提交检查信息错误：订单不存在"},
      {u"CT", "ct/1.dcm", "/cbct/ctupdateprogress", "/cbct/savectdata", u"{\"status\":503}",
       u"提交检查信息错误：服务器应答 HTTP 503"},
      // A maintenance page answered with success: the row says the answer was none of the service's.
      {u"CT", "ct/1.dcm", "/cbct/ctupdateprogress", "/cbct/savectdata",
       u"{\"raw\":\"<html><body>系统维护中</body></html>\"}", u"提交检查信息错误：服务器应答不是 JSON，服务可能正在维护"},
  };
  const auto count = [this](const char* path) {
    int n = 0;
    for (const Call& call : Calls()) n += call.path == WideString(path);
    return n;
  };
  // Each stored object of the debug store with what changes when it is written again.
  const auto stored = [this] {
    std::map<std::string, std::pair<ino_t, int64_t>> objects;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path("debug"))) {
      struct stat st {};
      if (entry.path().extension() == ".dcm" && ::stat(entry.path().c_str(), &st) == 0)
        objects[entry.path().string()] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return objects;
  };
  const auto run = [this](LUpQueueData& job) {
    queue_.PostCommand(115, &job);
    queue_.RunPendingCommands();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (queue_.GetCurrentJob() && std::chrono::steady_clock::now() < end) queue_.UploadQueue_Upload();
    return queue_.GetCurrentJob() == nullptr;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    Fake("/fake/reset", u"");
    std::filesystem::remove_all(folder_.Path("debug"));
    SetDebugFolder(folder_.Wide("debug"));
    Fake(std::string("/fake/script") + c.report, c.script);
    auto job = Job(c.modality, {c.file});
    job->OSSParam.ObjType = u"DEBUG";
    job->FileSizes = {100};
    job->DataSize = 100;
    ASSERT_TRUE(run(*job)) << "the job ends after one round of tries";
    EXPECT_EQ(job->state.load(), LUpQueueData::kFailed);
    EXPECT_EQ(job->ErrorInfo, c.row);
    EXPECT_TRUE(job->ReportNotTaken) << "its retry waits out the growing pause";
    EXPECT_EQ(count(c.report), 3);
    const auto commands = Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], 3507);
    EXPECT_EQ(commands.back(), 3508);
    const auto first = stored();
    EXPECT_EQ(first.size(), 1u) << "the study's object was stored before its report";

    // The queue goes on: another study is stored and registered while the report is still refused.
    auto other = Job(u"DX", {"dx/1.dcm"});
    other->StudyInstanceUID = u"other-study";
    other->OSSParam.ObjType = u"DEBUG";
    ASSERT_TRUE(run(*other));
    EXPECT_EQ(other->state.load(), LUpQueueData::kFinished);
    EXPECT_EQ(stored().size(), 2u);

    // The server takes the report now: the retry completes the study with the report alone.
    const int starts = count(c.start);
    Fake(std::string("/fake/script") + c.report, u"{\"code\":1}");
    job->ReopenForRetry();
    ASSERT_TRUE(run(*job));
    EXPECT_EQ(job->state.load(), LUpQueueData::kFinished);
    EXPECT_EQ(count(c.report), 4);
    EXPECT_EQ(count(c.start), starts) << "not registered again";
    for (const auto& [path, written] : first) {
      ASSERT_EQ(stored().count(path), 1u);
      EXPECT_EQ(stored().at(path), written) << "not stored again: " << path;
    }
    SetDebugFolder(u"");
  }
}

TEST_F(UploadStepPeerTest, SpeedLeftTimeAndProgressFollowTheCounters) {
  struct Case {
    int position, handled;
    uint64_t dataPos, runDone, speedSize;
    int elapsedSeconds;  // since BeginTime
    int32_t previousSpeed;
    uint64_t wantDataPos;
    int32_t wantSpeed;
    float wantProgress;
    double wantLeftSeconds;
  };
  // Sizes 100, 200, 300, 400 (1000 in all), all of it still to go when the run clock started.
  const Case cases[] = {
      {0, 1, 0, 0, 0, 10, 7, 200, 20, 20.0f, 40.0},      // 200 of 1000 in 10 s: 40 s to go
      {0, 3, 0, 0, 0, 90, 7, 900, 10, 90.0f, 10.0},      // 900 in 90 s: 10 s to go
      {1, 2, 200, 200, 200, 10, 7, 500, 50, 50.0f, 10.0}, // half of what was left in 10 s: 10 s to go
      {0, 1, 0, 0, 0, 0, 7, 200, 7, 20.0f, 0.0},         // under a second: Speed keeps its value
  };
  for (const Case& c : cases) {
    auto job = Started(u"DX", {"dx/1.dcm", "dx/2.dcm", "dx/3.dcm", "dx/1.dcm"});
    job->Position = c.position;
    job->DataPos = c.dataPos;
    job->RunDoneSize = c.runDone;
    job->SpeedSize = c.speedSize;
    job->Speed = c.previousSpeed;
    job->BeginTime = LDateTime(LDateTime::Now().Value() - c.elapsedSeconds / 86400.0);
    queue_.CountProgress(job.get(), c.handled);
    EXPECT_EQ(job->DataPos, c.wantDataPos) << c.handled;
    EXPECT_EQ(job->Speed, c.wantSpeed) << c.handled;
    EXPECT_FLOAT_EQ(job->Progress, c.wantProgress) << c.handled;
    EXPECT_NEAR(job->LeftTime.Value() * 86400.0, c.wantLeftSeconds, 0.5) << c.handled;
    EXPECT_EQ(job->Position, c.handled);
  }
  EXPECT_EQ(Commands(), (std::vector<int32_t>{3505, 3505, 3505, 3505}));
}

TEST_F(UploadStepPeerTest, ACtStudyThroughTheWorkersIsRegisteredAtBothEnds) {
  for (bool clinic : {false, true}) {
    Fake("/fake/reset", u"");
    SetAccount(clinic);
    SetDebugFolder(folder_.Wide(clinic ? "debug-clinic" : "debug"));
    auto job = Job(u"CT", {"ct/1.dcm", "ct/1.dcm", "ct/1.dcm"});
    job->OSSParam.ObjType = u"DEBUG";
    for (size_t i = 0; i < job->Files.size(); ++i) job->FileSizes.push_back(100);
    job->DataSize = 300;
    RegistrationQueue queue;
    queue.PostCommand(115, job.get());
    queue.RunPendingCommands();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (queue.GetCurrentJob() && std::chrono::steady_clock::now() < end) queue.UploadQueue_Upload();
    SetDebugFolder(u"");
    ASSERT_EQ(queue.GetCurrentJob(), nullptr) << clinic;
    int stored = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path(clinic ? "debug-clinic" : "debug")))
      stored += entry.path().extension() == ".dcm";
    EXPECT_EQ(stored, 1) << "the study's one object was stored before the final registration";
    EXPECT_EQ(job->state.load(), LUpQueueData::kFinished);

    auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, clinic ? u"/saastool/savectdata" : u"/cbct/savectdata");
    EXPECT_EQ(calls[0].request.Get("progress").GetString(), u"0");
    EXPECT_EQ(calls[1].path, u"/cbct/ctupdateprogress");
    std::vector<WideString> members = Names({u"StudyUID", u"SeriesUID", u"Modality", u"OSSType", u"progress",
                                             u"iscloudct", u"patName", u"photoTime", u"studyid"});
    if (clinic) members.insert(members.end(), {u"isSaasTool", u"saasClinicID"});
    members.push_back(u"command");
    EXPECT_EQ(MemberNames(calls[1].request), members);
    EXPECT_EQ(calls[1].request.Get("progress").GetString(), u"100");
    EXPECT_EQ(calls[1].request.Get("studyid").GetString(), u"acc-1");
    if (clinic) {
      EXPECT_EQ(calls[1].request.Get("isSaasTool").ToString(), u"1");
      EXPECT_EQ(calls[1].request.Get("saasClinicID").GetString(), u"clinic-9");
    }
    const auto sent = queue.Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.front().Contains(u"\"command\":3502"));
    EXPECT_TRUE(sent.back().Contains(u"\"command\":3506"));
  }
}

}  // namespace
