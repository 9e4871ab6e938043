// Command 132 while the workers upload: it returns soon, the workers stop, and later starts are
// refused. It ends the process's upload queue for good, as the host's closing does: the test runs
// in a process of its own (OwnProcess.h).
#include <chrono>
#include <thread>

#include "CapturingLogSink.h"
#include "DicomSet/DataSetHandle.h"
#include "LoopbackPort.h"
#include "OwnProcess.h"
#include "Strandel/QueueThread.h"
#include "Strandel/UploadQueue.h"
#include "UploadListCommandsFixture.h"

namespace {

class QuietQueue : public LUploadQueue {
 protected:
  void Send(LUpQueueData*, const LJSON&) override {}
};

bool AnyWorker(bool (*test)(LQueueThread*)) {
  for (int32_t i = 0; i < LUploadQueue::kWorkers; ++i)
    if (test(LQueueThread::GetInstance(i))) return true;
  return false;
}

class UploadListShutdownTest : public UploadListCommandsTest {
 protected:
  void ShutdownDuringAnUpload();
};

TEST_F(UploadListShutdownTest, ShutdownDuringAnUploadStopsTheWorkersSoonAndLaterStartsAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ShutdownDuringAnUpload();
        ExitWithOutcome();
      },
      ::testing::ExitedWithCode(0), "");
}

void UploadListShutdownTest::ShutdownDuringAnUpload() {
  // Ten objects for a store that refuses them: each worker would try every file 60 times, a second
  // apart.
  LUpQueueData job;
  job.StudyInstanceUID = u"1.2.840.1";
  job.OSSParam = {u"key", u"secret", u"bucket", WideString("http://127.0.0.1:" + std::to_string(FreeLoopbackPort())), u"AWSS3", u""};
  for (int i = 0; i < 10; ++i) {
    const std::string sop = "1.2.840.1.1." + std::to_string(i);
    dicom::DataSetHandle set;
    set.GetElement(0x00020010)->SetValue(LVariant(WideString(u"1.2.840.10008.1.2.1")));
    set.GetElement(0x0020000D)->SetValue(LVariant(WideString(u"1.2.840.1")));
    set.GetElement(0x0020000E)->SetValue(LVariant(WideString(u"1.2.840.1.1")));
    set.GetElement(0x00080018)->SetValue(LVariant(WideString(sop.c_str())));
    set.SaveToFile(AnsiString(ToOsPath(QueueWide(sop + ".dcm")).c_str()));
    job.Files.push_back(QueueWide(sop + ".dcm"));
    job.FileSizes.push_back(1);
    job.FilesUpState.push_back(0);
  }
  QuietQueue armer;
  armer.PostCommand(115, &job);
  armer.RunPendingCommands();
  for (int i = 0; i < 400 && !AnyWorker([](LQueueThread* w) { return w->Busy.load(); }); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(AnyWorker([](LQueueThread* w) { return w->Busy.load(); }));

  list_->realQueue = true;
  const auto began = std::chrono::steady_clock::now();
  list_->Run(R"({"command":132})");
  // A worker inside a store request ends it first: the object-store client retries a refused
  // connection with pauses of 0.5, 1, 2 and 4 s before it gives up.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
  EXPECT_FALSE(AnyWorker([](LQueueThread* w) { return w->Go.load() || w->Busy.load(); }));
  for (uint8_t uploaded : job.FilesUpState) EXPECT_EQ(uploaded, 0);

  // A finished job would start the next waiting one: the queue has ended and refuses it.
  list_->Add("1.2.3", LUpQueueData::kWaiting);
  CapturingLogSink log;
  list_->Run(R"({"command":3506})");
  EXPECT_TRUE(log.Contains(u"The upload queue has ended; command refused: 115"));
  EXPECT_FALSE(AnyWorker([](LQueueThread* w) { return w->Go.load(); }));
}

}  // namespace
