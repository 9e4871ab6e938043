// A job reloaded with records that list no file (a power cut took its record lines and files, and
// its state said waiting) is queued and fails for want of files, while the device sends the study
// again whole. Whenever the objects sent again arrive - before the queue takes the job, while the
// queue holds it, as or after it fails - each one answered ends listed by the study's job, which
// goes to the queue with it, and the records on disk name it for the next run. The queue is the
// real one, run step by step on the test's thread.
#include <filesystem>
#include <mutex>
#include <set>

#include "IntakeList.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/UploadQueue.h"
#include "SysUtils/Paths.h"
#include "UpQueueDataFixture.h"

namespace {

constexpr int32_t kStartCommand = 115;
constexpr int kObjectsSentAgain = 3;

// When the objects sent again reach the list, against the queue's handling of the empty job.
enum class ArrivalMoment {
  kBeforeQueued,        // the job is reloaded as waiting, its start not yet posted
  kStartPosted,         // its start is posted, the queue has not taken it
  kHeldThenPaused,      // the queue took it; the pause the objects ask for runs before its next step
  kHeldThenStepped,     // the queue took it and steps (fails or hands it back) before the pause
  kAfterFailure,        // the queue failed it and let go
  kDuringFailureSave,   // the queue's failure is saving the record, the queue still holds it
};

struct ArrivalCase {
  ArrivalMoment moment;
  const char* name;
};

class ReloadedEmptyJobTest : public UpQueueDataTest {
 protected:
  void SetUp() override {
    UpQueueDataTest::SetUp();
    std::filesystem::create_directories(Queue("dicom"));
    list_ = std::make_unique<IntakeList>(QueueWide(""), QueueWide("dicom/"));
    list_->queue = &queue_;
    list_->now = LDateTime::Now();
    list_->fixedClock = true;
  }
  void TearDown() override {
    queue_.SetJob(nullptr);
    // No thread runs this queue: a job left queued would have the closing list wait for it.
    for (LUpQueueData* entry : list_->entries) entry->state = LUpQueueData::kReceiving;
    list_.reset();
    UpQueueDataTest::TearDown();
  }

  // The records a power cut left: state waiting, no file listed, an empty intake journal and no
  // _temp.txt. The job is read back from them as the reload reads it.
  LUpQueueData* ReloadEmptyJob(const WideString& study) {
    {
      LUpQueueData written;
      written.StudyInstanceUID = study;
      written.StudyUID = study;
      written.Modality = u"CT";
      written.Mode = 1;
      written.AutoDeleteFile = true;
      written.state = LUpQueueData::kWaiting;
      written.Save();
    }
    TempFolder::WriteBytes(ToOsPath(LUpQueueData::RecordPath(study, kIntakeJournalSuffix, u"test")), "");
    auto* job = new LUpQueueData;
    job->LoadDataFromIni(study);
    job->state = LUpQueueData::kWaiting;
    list_->entries.push_back(job);
    list_->entryByStudy.emplace(job->StudyInstanceUID, job);
    return job;
  }

  // The study sent again whole: each object's file written, journalled and then handed to the list,
  // as the intake does before the device has its Success answer.
  std::vector<WideString> SendAgain(const std::string& uid) {
    std::vector<WideString> files;
    const WideString study(uid.c_str());
    for (int i = 1; i <= kObjectsSentAgain; ++i) {
      const std::string name = uid + "." + std::to_string(i);
      const WideString file = QueueWide("dicom/" + name + ".dcm");
      TempFolder::WriteBytes(ToOsPath(file), Content(name));
      LJSON message, reply;
      StoredObject(message, study, WideString(name.c_str()), file);
      message["Modality"].SetString(u"CT");
      message["fileSize"].SetInt(static_cast<int32_t>(Content(name).size()));
      EXPECT_TRUE(JournalReceivedObject(message)) << name;
      list_->OnExecute(message, reply);
      files.push_back(file);
    }
    return files;
  }
  static std::string Content(const std::string& name) { return "DICM object " + name; }

  // The list's timer, with the quiet time of received studies over each time.
  void Tick() {
    list_->now = LDateTime(list_->now.Value() + 1.0 / 24);
    list_->OnWindowTimer(0);
  }

  HoldingQueue queue_;
  std::unique_ptr<IntakeList> list_;
};

TEST_F(ReloadedEmptyJobTest, ObjectsSentAgainAreListedByTheJobThatGoesWhateverTheQueueDoesWithTheEmptyJob) {
  const ArrivalCase cases[] = {
      {ArrivalMoment::kBeforeQueued, "before queued"},
      {ArrivalMoment::kStartPosted, "start posted"},
      {ArrivalMoment::kHeldThenPaused, "held, paused"},
      {ArrivalMoment::kHeldThenStepped, "held, stepped"},
      {ArrivalMoment::kAfterFailure, "after failure"},
      {ArrivalMoment::kDuringFailureSave, "during failure's save"},
  };
  // One case; a failed assertion ends only its own case.
  const auto check = [this](const ArrivalCase& c, const std::string& uid) {
    const WideString study(uid.c_str());
    list_->posted.clear();
    LUpQueueData* job = ReloadEmptyJob(study);
    std::vector<WideString> files;
    switch (c.moment) {
      case ArrivalMoment::kBeforeQueued:
        files = SendAgain(uid);
        break;
      case ArrivalMoment::kStartPosted:
        queue_.PostCommand(kStartCommand, job);
        files = SendAgain(uid);
        break;
      case ArrivalMoment::kHeldThenPaused:
        queue_.PostCommand(kStartCommand, job);
        queue_.RunPendingCommands();
        files = SendAgain(uid);
        EXPECT_TRUE(job->Files.empty()) << "the objects wait while the queue holds the job";
        queue_.RunPendingCommands();
        EXPECT_EQ(queue_.GetCurrentJob(), nullptr);
        queue_.UploadQueue_Upload();
        break;
      case ArrivalMoment::kHeldThenStepped:
        queue_.PostCommand(kStartCommand, job);
        queue_.RunPendingCommands();
        files = SendAgain(uid);
        EXPECT_TRUE(job->Files.empty()) << "the objects wait while the queue holds the job";
        queue_.UploadQueue_Upload();
        EXPECT_EQ(job->state.load(), LUpQueueData::kReceiving) << "the journal names objects: handed back";
        EXPECT_EQ(queue_.GetCurrentJob(), nullptr);
        break;
      case ArrivalMoment::kAfterFailure:
        queue_.PostCommand(kStartCommand, job);
        queue_.RunPendingCommands();
        queue_.UploadQueue_Upload();
        ASSERT_EQ(job->state.load(), LUpQueueData::kFailed);
        files = SendAgain(uid);
        break;
      case ArrivalMoment::kDuringFailureSave:
        queue_.PostCommand(kStartCommand, job);
        queue_.RunPendingCommands();
        {
          std::lock_guard<std::mutex> guard(job->fieldsLock);
          job->state = LUpQueueData::kFailed;
          job->Save();
        }
        files = SendAgain(uid);
        EXPECT_TRUE(job->Files.empty()) << "the objects wait while the queue holds the job";
        queue_.FailJob();
        EXPECT_EQ(job->state.load(), LUpQueueData::kFailed);
        break;
    }
    // The queue and the list's timer go on until the study goes to the queue with its objects.
    LUpQueueData* queued = nullptr;
    for (int round = 0; round < 20 && !queued; ++round) {
      queue_.RunPendingCommands();
      if (queue_.GetCurrentJob()) queue_.UploadQueue_Upload();
      list_->posted.clear();
      Tick();
      for (const auto& [command, posted] : list_->posted)
        if (command == kStartCommand && posted && posted->StudyInstanceUID == study && !posted->Files.empty()) queued = posted;
    }
    ASSERT_NE(queued, nullptr) << "the study never went to the queue with its objects";
    EXPECT_EQ(list_->Entry(study), queued);
    EXPECT_EQ(std::set<WideString>(queued->Files.begin(), queued->Files.end()),
              std::set<WideString>(files.begin(), files.end()));
    for (int i = 1; i <= kObjectsSentAgain; ++i) {
      const std::string name = uid + "." + std::to_string(i);
      EXPECT_EQ(TempFolder::ReadBytes(ToOsPath(files[static_cast<size_t>(i - 1)])), Content(name)) << name;
    }
    // What the next run reads back: the records list every object and the job is not failed.
    LUpQueueData saved;
    saved.LoadDataFromIni(study);
    EXPECT_EQ(std::set<WideString>(saved.Files.begin(), saved.Files.end()),
              std::set<WideString>(files.begin(), files.end()));
    EXPECT_NE(saved.state.load(), LUpQueueData::kFailed);
    // Until it is uploaded, the intake journal names every object too: a reload takes back what a
    // record lost.
    std::set<WideString> journalled;
    for (const AnsiString& line : ReadIntakeJournal(LUpQueueData::RecordPath(study, kIntakeJournalSuffix, u"test"))) {
      LJSON message;
      ASSERT_TRUE(message.LoadUtf8(line.c_str()));
      journalled.insert(LReceivedObject::FromJSON(message).file);
    }
    EXPECT_EQ(journalled, std::set<WideString>(files.begin(), files.end()));
  };
  int n = 0;
  for (const ArrivalCase& c : cases) {
    SCOPED_TRACE(c.name);
    check(c, "1.2.77." + std::to_string(++n));
    // The queue lets go of the study before the next case.
    queue_.PostCommand(kStartCommand, nullptr);
    queue_.RunPendingCommands();
  }
}

}  // namespace
