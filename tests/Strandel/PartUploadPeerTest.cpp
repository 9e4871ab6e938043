// A large object that goes to S3 in parts, through the fault proxy in front of s3rver: an outage
// in the middle and a stop between parts leave the upload kept with the job, and the next try (after
// a stop, of the job read back from its record) sends only the parts the store lacks. Run by
// peer_part_upload.sh; run alone, it skips.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../WebService/FaultRules.h"
#include "Strandel/QueueThread.h"
#include "Strandel/UploadQueue.h"
#include "UpQueueDataFixture.h"
#include "SysUtils/Paths.h"

namespace {

class SilentPartQueue : public LUploadQueue {
 protected:
  void Send(LUpQueueData*, const LJSON&) override {}
};

class PartUploadPeerTest : public UpQueueDataTest {
 protected:
  void SetUp() override {
    if (!std::getenv("PART_WORK_DIR")) GTEST_SKIP() << "PART_WORK_DIR not set (peer_part_upload.sh sets up the store)";
    UpQueueDataTest::SetUp();
    work_ = std::getenv("PART_WORK_DIR");
    rules_ = std::make_unique<FaultRules>(std::getenv("S3_FAULT_RULES"));
  }
  void TearDown() override {
    if (work_.empty()) return;
    LUploadQueue::StopWorkers();
    UpQueueDataTest::TearDown();
  }
  std::unique_ptr<LUpQueueData> BigJob() {
    auto job = std::make_unique<LUpQueueData>();
    job->StudyInstanceUID = u"part-study";
    job->Files.push_back(FromOsPath(work_ + "/big.dcm"));
    job->FilesUpState.push_back(0);
    job->FileSizes.push_back(static_cast<int32_t>(std::filesystem::file_size(work_ + "/big.dcm")));
    job->OSSParam = {u"S3RVER", u"S3RVER", u"dicom-test", WideString(std::getenv("S3_FAULT_ENDPOINT")), u"AWSS3", u""};
    job->Start = true;
    return job;
  }
  void Arm(LUpQueueData& job) {
    queue_.PostCommand(115, &job);
    queue_.RunPendingCommands();
  }
  void WaitIdle() {
    for (int i = 0; i < queue_.GetWorkerCount(); ++i)
      while (LQueueThread::GetInstance(i)->Go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  static size_t KeptParts(const LUpQueueData& job) {
    LKeptUpload upload;
    return job.PartUploads.Find(0, upload) ? upload.etags.size() : 0;
  }
  // Multipart uploads begun on s3rver and neither completed nor aborted (each has a folder with
  // a "key" file).
  size_t PendingOnStore() const {
    size_t pending = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work_ + "/s3/store"))
      pending += entry.is_regular_file() && entry.path().filename() == "key";
    return pending;
  }
  int PartsSent(int number) const {
    const std::string part = "partNumber=" + std::to_string(number) + "&";
    return rules_->Requests({"PUT", part.c_str()});
  }

  std::string work_;
  std::unique_ptr<FaultRules> rules_;
  SilentPartQueue queue_;
};

// 16 MiB in parts of 5 MiB: parts 1 to 4.
constexpr int kBigParts = 4;

TEST_F(PartUploadPeerTest, AnOutageInTheMiddleIsContinuedWithTheMissingPartsOnly) {
  auto job = BigJob();
  rules_->Set("[" + FaultRules::Rule("outage-part3", "PUT", "partNumber=3&", "\"action\":\"status\",\"status\":503", 1000) + "]");
  Arm(*job);
  WaitIdle();
  EXPECT_TRUE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(KeptParts(*job), 2u);
  EXPECT_EQ(PendingOnStore(), 1u) << "the upload waits on the store for its continuation";

  rules_->Set("[]");
  Arm(*job);
  WaitIdle();
  EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(job->FilesStored[0], LUpQueueData::kStored);
  EXPECT_EQ(PartsSent(1) + PartsSent(2), 0) << "parts the store has are not sent again";
  EXPECT_EQ(PartsSent(3), 1);
  EXPECT_EQ(PartsSent(4), 1);
  EXPECT_EQ(PendingOnStore(), 0u);
}

TEST_F(PartUploadPeerTest, AStopEndsBetweenPartsAndTheReloadedJobSendsTheRest) {
  auto job = BigJob();
  job->Save();
  // Part 2 hangs for a while on its first attempt (a slow line): the stop comes meanwhile.
  rules_->Set("[" + FaultRules::Rule("slow-part2", "PUT", "partNumber=2&", "\"action\":\"stall\",\"seconds\":3") + "]");
  Arm(*job);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rules_->Served("slow-part2") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(KeptParts(*job), 1u);
  const auto stop = std::chrono::steady_clock::now();
  LUploadQueue::StopWorkers();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(30)) << "the stop waited for the whole object";
  const size_t kept = KeptParts(*job);
  ASSERT_GE(kept, 1u);
  ASSERT_LT(kept, static_cast<size_t>(kBigParts)) << "the stop did not end the upload between parts";
  EXPECT_NE(job->FilesStored[0], LUpQueueData::kStored);
  queue_.PostCommand(116, nullptr);  // the queue lets go of the job, as a quit does
  queue_.RunPendingCommands();

  // A new run: the job as its record gives it back.
  auto reloaded = std::make_unique<LUpQueueData>();
  reloaded->LoadDataFromIni(u"part-study");
  reloaded->Start = true;
  // No secret is stored with a job: the server configuration gives them back in a real run.
  reloaded->OSSParam.AccessKey = reloaded->OSSParam.AccessSecret = u"S3RVER";
  EXPECT_EQ(KeptParts(*reloaded), kept);
  rules_->Set("[]");
  Arm(*reloaded);
  WaitIdle();
  EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(reloaded->FilesStored[0], LUpQueueData::kStored);
  for (int part = 1; part <= kBigParts; ++part)
    EXPECT_EQ(PartsSent(part), part <= static_cast<int>(kept) ? 0 : 1) << "part " << part;
  EXPECT_EQ(PendingOnStore(), 0u);
}

}  // namespace
