// Entries the upload queue still holds: the list takes them out of view at once but frees their
// records (and files) only once the queue has let go, and an uploading study stays findable, so a
// late object extends its job instead of starting a second one. The queue is the real one, run
// step by step on the test's thread.
#include <filesystem>
#include <mutex>

#include "IntakeList.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/UploadQueue.h"
#include "SysUtils/Paths.h"
#include "UpQueueDataFixture.h"

namespace {

class UploadListQueueHoldTest : public UpQueueDataTest {
 protected:
  void SetUp() override {
    UpQueueDataTest::SetUp();
    list_ = std::make_unique<IntakeList>(QueueWide(""), QueueWide(""));
    list_->queue = &queue_;
  }
  void TearDown() override {
    queue_.SetJob(nullptr);
    list_.reset();
    UpQueueDataTest::TearDown();
  }
  // A listed job of the study in the state; its one file is an attachment, so that starting it
  // arms no upload worker.
  LUpQueueData* Add(const std::string& uid, int32_t state) {
    auto* entry = new LUpQueueData;
    entry->StudyInstanceUID = WideString(uid.c_str());
    entry->StudyUID = entry->StudyInstanceUID;
    entry->Modality = u"DX";
    entry->state = state;
    entry->AttachFiles.push_back(File(uid));
    TempFolder::WriteBytes(ToOsPath(File(uid)), "DICM");
    entry->Save();
    list_->entries.push_back(entry);
    list_->entryByStudy.emplace(entry->StudyInstanceUID, entry);
    return entry;
  }
  WideString File(const std::string& uid) const { return QueueWide(uid + ".dcm"); }
  void Run(int32_t number, int32_t row = -1) {
    if (row >= 0) list_->SetPendingRow(row);
    LJSON command, reply;
    command["command"].SetInt(number);
    list_->OnExecute(command, reply);
  }

  HoldingQueue queue_;
  std::unique_ptr<IntakeList> list_;
};

TEST_F(UploadListQueueHoldTest, AWaitingEntryWhoseStartIsQueuedIsFreedOnlyAfterTheQueueLetGo) {
  LUpQueueData* entry = Add("1.2.8.1", LUpQueueData::kWaiting);
  queue_.PostCommand(115, entry);  // posted, not yet taken
  Run(117, 0);
  EXPECT_TRUE(list_->entries.empty());
  EXPECT_TRUE(FileExists(File("1.2.8.1"))) << "the record the queue holds is kept";
  // The queue starts the job it was asked to and cancels it at once; the list's timer then frees it.
  queue_.RunPendingCommands();
  EXPECT_EQ(queue_.GetCurrentJob(), nullptr);
  list_->OnWindowTimer(0);
  EXPECT_FALSE(FileExists(File("1.2.8.1")));
  EXPECT_FALSE(std::filesystem::exists(Queue("1.2.8.1_data.ini")));
}

TEST_F(UploadListQueueHoldTest, AFinishedJobTheQueueIsStillCompletingIsKeptUntilItIsDone) {
  for (int32_t command : {121, 117}) {
    LUpQueueData* entry = Add("1.2.8.2", LUpQueueData::kFinished);
    queue_.SetJob(entry);
    Run(command, 0);
    EXPECT_TRUE(list_->entries.empty()) << command;
    EXPECT_TRUE(FileExists(File("1.2.8.2"))) << command;
    list_->OnWindowTimer(0);
    EXPECT_TRUE(FileExists(File("1.2.8.2"))) << command << ": still the queue's current job";
    queue_.SetJob(nullptr);
    queue_.RunPendingCommands();
    list_->OnWindowTimer(0);
    EXPECT_FALSE(FileExists(File("1.2.8.2"))) << command;
  }
}

TEST_F(UploadListQueueHoldTest, ALateObjectOfAnUploadingStudyJoinsItsJobAfter121) {
  LUpQueueData* uploading = Add("1.2.8.3", LUpQueueData::kUploading);
  uploading->SopUIDs.emplace(u"1.2.8.3.1", 0);
  uploading->Files.push_back(File("1.2.8.3"));
  uploading->FileSizes.push_back(4);
  uploading->FilesUpState.push_back(1);
  uploading->Save();
  Add("1.2.8.4", LUpQueueData::kFinished);
  Run(121);
  ASSERT_EQ(list_->entries.size(), 1u);

  const WideString late = QueueWide("late.dcm");
  TempFolder::WriteBytes(ToOsPath(late), "DICM");
  LJSON object, reply;
  StoredObject(object, u"1.2.8.3", u"1.2.8.3.2", late);
  list_->OnExecute(object, reply);

  ASSERT_EQ(list_->entries.size(), 1u) << "one job per study";
  EXPECT_EQ(list_->entries[0], uploading);
  EXPECT_EQ(uploading->state.load(), LUpQueueData::kReceiving);
  LUpQueueData saved;
  saved.LoadDataFromIni(u"1.2.8.3");
  EXPECT_EQ(saved.Files, (std::vector<WideString>{File("1.2.8.3"), late}));
}

// An object of a study arrives while the queue still holds its job, and waits; the job is removed
// as the queue completes it. Until the queue lets go, the removed record still saves (its last save
// merges the study's record lines into its own lists): an object that starts a job of its own
// before that loses its record line to the removed job, and its job lists nothing and fails. Once
// the queue has let go, the removed job goes with its files and the object's job lists it.
TEST_F(UploadListQueueHoldTest, AnObjectThatWaitedForARemovedJobStartsItsOwnOnceTheQueueLetGo) {
  for (int32_t command : {121, 117}) {
    const std::string uid = "1.2.8.5." + std::to_string(command);
    const WideString study(uid.c_str());
    LUpQueueData* removed = Add(uid, LUpQueueData::kUploading);
    const int32_t row = static_cast<int32_t>(list_->entries.size()) - 1;
    queue_.SetJob(removed);
    const WideString late = QueueWide(uid + ".late.dcm");
    TempFolder::WriteBytes(ToOsPath(late), "DICM");
    LJSON object, reply, first;
    StoredObject(object, study, study + u".2", late);
    // The intake journals each object before it is acknowledged, the removed job's too.
    StoredObject(first, study, study + u".1", File(uid));
    ASSERT_TRUE(JournalReceivedObject(first));
    ASSERT_TRUE(JournalReceivedObject(object));
    list_->OnExecute(object, reply);
    ASSERT_EQ(list_->Entry(study), removed) << command << ": the object waits while the queue holds the job";

    // The queue is completing the job: it reads finished before the queue's last save of it.
    removed->state = LUpQueueData::kFinished;
    Run(command, row);
    ASSERT_EQ(list_->Entry(study), nullptr) << command;
    list_->RetryDeferredObjects();
    {
      std::lock_guard<std::mutex> guard(removed->fieldsLock);
      removed->Save();
    }
    queue_.SetJob(nullptr);
    queue_.RunPendingCommands();
    list_->RetryDeferredObjects();

    LUpQueueData* fresh = list_->Entry(study);
    ASSERT_NE(fresh, nullptr) << command;
    EXPECT_EQ(fresh->state.load(), LUpQueueData::kReceiving) << command;
    fresh->Save();  // as the automatic start saves it before it is queued
    EXPECT_EQ(fresh->Files, std::vector<WideString>{late}) << command;
    LUpQueueData saved;
    saved.LoadDataFromIni(study);
    EXPECT_EQ(saved.Files, std::vector<WideString>{late}) << command;
    EXPECT_TRUE(FileExists(late)) << command;
    EXPECT_FALSE(FileExists(File(uid))) << command << ": the removed job's files go";
    // Until the new job's record line is on the device (a power cut), only the journal names the
    // object that waited: its line outlives the removed job's records, the removed job's goes.
    std::vector<WideString> journalled;
    for (const AnsiString& line : ReadIntakeJournal(LUpQueueData::RecordPath(study, kIntakeJournalSuffix, u"test"))) {
      LJSON message;
      ASSERT_TRUE(message.LoadUtf8(line.c_str()));
      journalled.push_back(LReceivedObject::FromJSON(message).file);
    }
    EXPECT_EQ(journalled, std::vector<WideString>{late}) << command;
  }
}

}  // namespace
