// The upload workers against real stores: the local debug store and s3rver. peer_upload_workers.sh
// writes the source objects with pydicom and DCMTK, starts s3rver, runs these tests with the
// addresses in the environment and then reads the stored objects back with aws-cli and DCMTK; run
// alone, they skip.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <thread>

#include "CapturingLogSink.h"
#include "Strandel/QueueThread.h"
#include "Strandel/UploadQueue.h"
#include "UpQueueDataFixture.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"
#include "WebService/DebugFolder.h"

namespace {

const char* Env(const char* name) { return std::getenv(name); }

class QuietQueue : public LUploadQueue {
 protected:
  void Send(LUpQueueData*, const LJSON&) override {}
};

class UploadWorkersPeerTest : public UpQueueDataTest {
 protected:
  void SetUp() override {
    if (!Env("WORK_DIR")) GTEST_SKIP() << "WORK_DIR not set (peer_upload_workers.sh sets up the stores)";
    UpQueueDataTest::SetUp();
    work_ = Env("WORK_DIR");
  }
  void TearDown() override {
    if (work_.empty()) return;
    LUploadQueue::StopWorkers();
    UpQueueDataTest::TearDown();
  }
  std::unique_ptr<LUpQueueData> Job(std::initializer_list<const char*> names, int32_t uploadMode) {
    auto job = std::make_unique<LUpQueueData>();
    job->StudyInstanceUID = u"peer-study";
    job->UploadMode = uploadMode;
    for (const char* name : names) {
      WideString path;
      path.AssignUtf8((work_ + "/src/" + name).c_str(), -1);
      if (!path.empty() && path.back() == u'\0') path.pop_back();
      job->Files.push_back(path);
      job->FilesUpState.push_back(0);
      job->FileSizes.push_back(1);
    }
    return job;
  }
  static LObjParam S3Account(const char* endpoint) {
    return {u"S3RVER", u"S3RVER", u"dicom-test", WideString(endpoint), u"AWSS3", u""};
  }
  // Starts the job and waits until every armed worker has ended its pass.
  void Upload(LUpQueueData& job) {
    queue_.PostCommand(115, &job);
    queue_.RunPendingCommands();
    for (int i = 0; i < queue_.GetWorkerCount(); ++i)
      while (LQueueThread::GetInstance(i)->Go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  static bool AnyFailed(int workers) {
    bool failed = false;
    for (int i = 0; i < workers; ++i) failed |= LQueueThread::GetInstance(i)->Failed;
    return failed;
  }

  std::string work_;
  QuietQueue queue_;
};

TEST_F(UploadWorkersPeerTest, IntoTheDebugStoreWithTheCloudMarkerSkipped) {
  WideString debug;
  debug.AssignUtf8((work_ + "/debug").c_str(), -1);
  if (!debug.empty() && debug.back() == u'\0') debug.pop_back();
  SetDebugFolder(debug);
  auto job = Job({"ct.dcm", "mr.dcm", "jpeg.dcm", "korval.dcm"}, 1);
  job->OSSParam.ObjType = u"DEBUG";
  Upload(*job);
  SetDebugFolder(u"");
  EXPECT_FALSE(AnyFailed(queue_.GetWorkerCount()));
  EXPECT_EQ(job->IsCloudCT.load(), 1) << "the marked object of a received study is not stored";
}

TEST_F(UploadWorkersPeerTest, IntoS3rverWithTheMarkedObjectToo) {
  auto job = Job({"ct.dcm", "mr.dcm", "jpeg.dcm", "korval.dcm"}, 2);
  job->OSSParam = S3Account(Env("S3_ENDPOINT"));
  Upload(*job);
  EXPECT_FALSE(AnyFailed(queue_.GetWorkerCount()));
  EXPECT_EQ(job->IsCloudCT.load(), 0);
}

// A damaged object fails neither its job nor the intact object dealt to the same worker after it
// (worker 0 gets the first and the sixth file): it goes to the error folder with a log line.
TEST_F(UploadWorkersPeerTest, DamagedObjectsAreSetAsideAndTheRestUploaded) {
  const std::string debug = work_ + "/debug-damaged";
  SetDebugFolder(FromOsPath(debug));
  CapturingLogSink log;
  auto job = Job({"damaged.dcm", "empty.dcm", "mr.dcm", "jpeg.dcm", "korval.dcm", "ct.dcm"}, 2);
  // Received objects lie in the queue's dicom folder: only files there are ever moved or removed.
  std::filesystem::create_directories(Queue("dicom"));
  for (int i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? "damaged.dcm" : "empty.dcm";
    std::filesystem::copy_file(work_ + "/src/" + name, Queue("dicom/" + name),
                               std::filesystem::copy_options::overwrite_existing);
    job->Files[i] = FromOsPath(Queue("dicom/" + name).string());
  }
  job->OSSParam.ObjType = u"DEBUG";
  Upload(*job);
  SetDebugFolder(u"");
  EXPECT_FALSE(AnyFailed(queue_.GetWorkerCount()));
  size_t stored = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(debug)) stored += entry.is_regular_file();
  EXPECT_EQ(stored, 4u) << "ct, mr, jpeg and the marked object";
  for (const char* name : {"damaged.dcm", "empty.dcm"}) {
    EXPECT_TRUE(std::filesystem::exists(Queue(std::string("error/") + name))) << name;
    EXPECT_FALSE(std::filesystem::exists(Queue(std::string("dicom/") + name))) << name;
  }
  int lines = 0;
  for (const auto& r : log.Records()) lines += r.text.Contains(u"A damaged object is set aside in the error folder");
  EXPECT_EQ(lines, 2);
}

// A listed file that is gone (removed by a clean-up, or by a cut during an import) is neither stored
// nor damaged: nothing is set aside for it, and the queue fails the job with a row naming it,
// instead of completing it without the object. It costs no other object: the one dealt to the
// same worker after it (worker 0 gets the first and the sixth file) is stored, and the study is not
// counted past it. The job is not worth another try while it is gone and nothing else is left.
TEST_F(UploadWorkersPeerTest, AListedFileThatIsGoneFailsTheJobNamingItOnceTheOthersAreStored) {
  const std::string debug = work_ + "/debug-missing";
  SetDebugFolder(FromOsPath(debug));
  auto job = Job({"ct.dcm", "mr.dcm", "jpeg.dcm", "ct.dcm", "mr.dcm", "jpeg.dcm"}, 2);
  std::filesystem::create_directories(Queue("dicom"));
  const WideString gone = FromOsPath(Queue("dicom/gone.dcm").string());
  const WideString gone2 = FromOsPath(Queue("dicom/gone2.dcm").string());
  job->Files[0] = gone;
  job->Files[3] = gone2;
  job->OSSParam.ObjType = u"DEBUG";
  job->Start = true;  // registered already: the step goes straight to the workers' outcome
  Upload(*job);
  SetDebugFolder(u"");
  queue_.UploadQueue_Upload();
  EXPECT_EQ(queue_.GetCurrentJob(), nullptr);
  EXPECT_EQ(job->state.load(), LUpQueueData::kFailed);
  EXPECT_EQ(job->ErrorInfo, u"文件不存在：gone.dcm，gone2.dcm") << job->ErrorInfo.ToUtf8();
  EXPECT_EQ(job->FilesStored, (std::vector<uint8_t>{0, 1, 1, 0, 1, 1})) << "every object that is there is stored";
  EXPECT_EQ(job->FilesUpState.at(0), 0) << "the study is not counted past a gone object";
  EXPECT_LT(job->Progress, 100.0f);
  EXPECT_FALSE(std::filesystem::exists(Queue("error/gone.dcm")));
  EXPECT_FALSE(job->WorthAnotherTry()) << "not tried again while the files are gone";
}

// s3rver refuses an unknown key (403): each worker makes one request, not one per try, and the
// queue fails the job at once with the store's reason in its row. The job is worth another try
// only once the account's keys differ from the refused ones, and that try takes the new keys.
TEST_F(UploadWorkersPeerTest, ARefusedAccountStopsTheJobAtOnceWithItsReason) {
  CapturingLogSink log;
  auto job = Job({"ct.dcm", "mr.dcm", "jpeg.dcm"}, 2);
  job->OSSParam = S3Account(Env("S3_ENDPOINT"));
  job->OSSParam.AccessKey = u"NOBODY";
  job->Start = true;  // registered already: the step goes straight to the workers' outcome
  Upload(*job);
  int requests = 0;
  for (const auto& r : log.Records()) requests += r.text.Contains(u"PutStream Fail!");
  EXPECT_EQ(requests, queue_.GetWorkerCount());
  queue_.UploadQueue_Upload();
  EXPECT_EQ(queue_.GetCurrentJob(), nullptr);
  EXPECT_EQ(job->state.load(), LUpQueueData::kFailed);
  // The failed row draws its error text whole: the cause the store named (InvalidAccessKeyId), not
  // the operation and object name.
  EXPECT_EQ(job->ErrorInfo, WideString(u"存储拒绝了账户，请检查密钥：密钥被拒绝: HTTP 403 InvalidAccessKeyId"))
      << job->ErrorInfo.ToUtf8();

  auto account = std::make_shared<LOSSParam>();
  account->AccessKey = u"NOBODY";
  account->AccessSecret = u"S3RVER";
  account->BucketDCM = u"dicom-test";
  account->Public = WideString(Env("S3_ENDPOINT"));
  account->OSSType = u"AWSS3";
  const WideString queueFolder = QueueWide("");
  SetQueueSources([queueFolder] { return queueFolder; }, [account] { return account; });
  EXPECT_TRUE(job->RefusedUntilAccountChanges());
  account->AccessKey = u"S3RVER";
  EXPECT_FALSE(job->RefusedUntilAccountChanges());
  job->FillAccount();
  EXPECT_EQ(job->OSSParam.AccessKey, u"S3RVER");
}

// The StoreDown tests run after s3rver was stopped (STRANDEL_TIME_SCALE shortens the pauses).
int Count(const CapturingLogSink& log, const WideString& text) {
  int n = 0;
  for (const auto& r : log.Records()) n += r.text == text;
  return n;
}

// Each try waits out the store client's own retries, so the tries of a file end with the try
// window, long before the 60th: an outage costs the job seconds, not minutes per object.
TEST_F(UploadWorkersPeerTest, StoreDownTheTriesEndWithTheTryWindowThenTheNextFile) {
  CapturingLogSink log;
  auto job = Job({"ct.dcm"}, 1);
  job->OSSParam = S3Account(Env("S3_ENDPOINT"));
  const auto before = std::chrono::steady_clock::now();
  Upload(*job);
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_TRUE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_TRUE(LQueueThread::GetInstance(0)->Done);
  EXPECT_EQ(LQueueThread::GetInstance(0)->CurIndex.load(), 0);
  EXPECT_EQ(Count(log, u"maybe something0"), 1);
  EXPECT_EQ(Count(log, u"maybe something" + WideString(LQueueThread::kTries - 1)), 0) << "the window ends the tries";
  EXPECT_GE(took, std::chrono::milliseconds(ScaledMs(LQueueThread::kTryWindowMs)));
  EXPECT_EQ(Count(log, u"FILE UPLOAD FAIL :" + job->Files[0]), 1);
}

TEST_F(UploadWorkersPeerTest, StoreDownAPauseEndsTheTriesWithinOnePause) {
  CapturingLogSink log;
  auto job = Job({"ct.dcm"}, 1);
  job->OSSParam = S3Account(Env("S3_ENDPOINT"));
  queue_.PostCommand(115, job.get());
  queue_.RunPendingCommands();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Count(log, u"maybe something1") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto before = std::chrono::steady_clock::now();
  queue_.PostCommand(116, nullptr);
  queue_.RunPendingCommands();
  const auto took = std::chrono::steady_clock::now() - before;
  // One pause, one refused connection and the 100 ms polls of the stop, all time-scaled.
  EXPECT_LT(took, std::chrono::milliseconds(ScaledMs(1000) + ScaledMs(100) + 500));
  EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed) << "the file stays for the next pass";
  EXPECT_EQ(LQueueThread::GetInstance(0)->CurIndex.load(), LQueueThread::kNoIndex);
  EXPECT_LT(Count(log, u"maybe something59"), 1);
}

// The work server answered the cloud parameters with code 0: the account has no keys. The worker
// fails its step (the queue counts the try) instead of ending its pass as neither done nor failed,
// and the pass asks for the account once.
TEST_F(UploadWorkersPeerTest, AnAccountWithoutKeysFailsTheStep) {
  auto requests = std::make_shared<std::atomic<int>>(0);
  const WideString queueFolder = QueueWide("");
  SetQueueSources([queueFolder] { return queueFolder; }, [requests] {
    ++*requests;
    return std::make_shared<const LOSSParam>();
  });
  CapturingLogSink log;
  auto job = Job({"ct.dcm", "mr.dcm"}, 1);
  job->OSSParam.ObjType = u"AWSS3";
  Upload(*job);
  EXPECT_TRUE(AnyFailed(queue_.GetWorkerCount()));
  EXPECT_EQ(requests->load(), 1);
  EXPECT_EQ(job->FilesUpState, std::vector<uint8_t>(2, 0));
}

}  // namespace
