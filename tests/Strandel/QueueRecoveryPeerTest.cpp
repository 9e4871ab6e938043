// The queue's recovery from ordinary failures, with the real workers, the fake work server
// (WorkFakeFixture.h) and the debug store: a work server that gives no store account, and a
// registration refused after every object was stored. peer_study_registration.sh runs them.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "Strandel/QueueThread.h"
#include "SysUtils/GrowingPause.h"
#include "SysUtils/TimeScale.h"
#include "WebService/DebugFolder.h"
#include "WorkFakeFixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class QueueRecoveryPeerTest : public WorkFakeTest {
 protected:
  void TearDown() override {
    LUploadQueue::StopWorkers();
    SetDebugFolder(u"");
    WorkFakeTest::TearDown();
  }
  // Starts the job and runs its steps until the queue lets go of it, finished or failed.
  void RunJob(LUpQueueData& job) {
    queue_.PostCommand(115, &job);
    queue_.RunPendingCommands();
    const auto end = steady_clock::now() + std::chrono::seconds(60);
    while (queue_.GetCurrentJob() && steady_clock::now() < end) queue_.UploadQueue_Upload();
    ASSERT_EQ(queue_.GetCurrentJob(), nullptr) << "the job neither finished nor failed";
  }
  int CallsTo(const WideString& prefix) {
    int count = 0;
    for (const Call& call : Calls()) count += call.path.starts_with(prefix) ? 1 : 0;
    return count;
  }
  // Each object in the debug store with what changes when it is written again.
  std::map<std::string, std::pair<ino_t, int64_t>> Stored() {
    std::map<std::string, std::pair<ino_t, int64_t>> objects;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path("debug"))) {
      if (entry.path().extension() != ".dcm") continue;
      struct stat st {};
      ::stat(entry.path().c_str(), &st);
      objects[entry.path().string()] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return objects;
  }
};

// The most requests the back-off of the cloud parameters allows in the span: the first, then one
// more for each pause (5 s doubled per answer without the account, time-scaled) wholly passed.
int AllowedRequests(steady_clock::duration span) {
  int requests = 1;
  milliseconds waited{0};
  for (int32_t answers = 0;; ++answers) {
    waited += milliseconds(ScaledMs(GrowingPauseMs(5000, 300000, answers)));
    if (waited > span) return requests;
    ++requests;
  }
}

// The work server answers the cloud parameters with code 0: every try of the job fails (it is not
// left "uploading"), and however many tries fit in the run, the work server is asked no more often
// than the back-off allows.
TEST_F(QueueRecoveryPeerTest, ACodeZeroAccountFailsTheStepAndItsRequestsStayBounded) {
  Fake("/fake/answer/getcloudplatformbytype", u"{\"code\":0,\"info\":\"no account for this device\"}");
  Fake("/fake/answer/getcloudplatformbydeviceid", u"{\"code\":0,\"info\":\"no account for this device\"}");
  LServiceConfig* config = config_.get();
  const WideString queueFolder = QueueWide("");
  SetQueueSources([queueFolder] { return queueFolder; }, [config] { return config->GetOSSParam(); });
  auto job = Job(u"DX", {"dx/1.dcm", "dx/2.dcm"});
  job->OSSParam = LObjParam();
  job->Start = true;
  const auto begin = steady_clock::now();
  int tries = 0;
  while (steady_clock::now() - begin < milliseconds(ScaledMs(35000))) {
    job->ReopenForRetry();
    RunJob(*job);
    ++tries;
    ASSERT_EQ(job->state.load(), LUpQueueData::kFailed) << "try " << tries;
  }
  const auto span = steady_clock::now() - begin;
  const int requests = CallsTo(u"/getcloudplatformby");
  EXPECT_GE(requests, 1);
  EXPECT_LE(requests, AllowedRequests(span)) << tries << " tries of the job";
  const auto sent = queue_.Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(sent.back().Contains(u"\"command\":3508"));
  // The row names what is missing, not the network.
  EXPECT_EQ(job->ErrorInfo, u"上传文件错误（云存储参数不完整）");
  bool shown = false;
  for (const WideString& message : sent) shown |= message.Contains(u"\"command\":3507") && message.Contains(u"云存储参数不完整");
  EXPECT_TRUE(shown) << "the 3507 of the failed step says so";
}

// The registration after the last object is refused three times (one registration's tries): the
// job fails with every object stored, its record says so, and the next try registers the study
// without storing any object again.
TEST_F(QueueRecoveryPeerTest, ARefusedRegistrationIsTriedAgainWithoutStoringAgain) {
  SetDebugFolder(folder_.Wide("debug"));
  Fake("/fake/script/cbct/savectdata", u"{\"fail\":3}");
  auto job = Job(u"DX", {"dx/1.dcm", "dx/2.dcm", "dx/3.dcm"});
  job->OSSParam.ObjType = u"DEBUG";
  RunJob(*job);
  ASSERT_EQ(job->state.load(), LUpQueueData::kFailed);
  const auto before = Stored();
  EXPECT_EQ(before.size(), 3u);

  LUpQueueData again;
  again.LoadDataFromIni(u"job-study");
  EXPECT_EQ(again.FilesStored, std::vector<uint8_t>(3, LUpQueueData::kStored)) << "the record knows what is stored";
  EXPECT_TRUE(again.WorthAnotherTry());
  again.ReopenForRetry();
  RunJob(again);
  EXPECT_EQ(again.state.load(), LUpQueueData::kFinished);
  EXPECT_EQ(CallsTo(u"/cbct/savectdata"), 4) << "three refused tries, then one registration";
  EXPECT_EQ(Stored(), before) << "no object stored again";
}

}  // namespace
