// A record write that fails while the store is down, then a restart through the product's own
// reload: command 123 on the upload thread and its hand-over (3511) to a new list, with the
// journal lines it replays as 3510. Whichever record file could not be written, and whatever the
// queue had done with the study, no acknowledged object is lost, and a finished study stays
// finished (a resend neither makes a new job nor deletes a copy that is the only one).
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "RestartedList.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/RefusedRow.h"
#include "Strandel/UploadRow.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Paths.h"

namespace fs = std::filesystem;

namespace {

// The queue as far as these tests end jobs with it: a failure (the store was down) or a completion,
// each as the queue's own code does it; what it sends is kept.
class EndingQueue : public LUploadQueue {
 public:
  using LUploadQueue::CompleteJob;
  void SetJob(LUpQueueData* job) { CurrentJob = job; }
  std::vector<int32_t> sent;

 protected:
  void Send(LUpQueueData*, const LJSON& message) override {
    LJSON copy;
    copy = message;
    sent.push_back(copy["command"].GetInt());
  }
};

}  // namespace

class RecordFaultRestartTest : public UploadThreadTest {
 protected:
  void SetUp() override {
    UploadThreadTest::SetUp();
    thread_ = MakeThread();
    queue_ = thread_->GetTempDir();
    dicom_ = thread_->GetDicomDir();
    auto account = std::make_shared<LOSSParam>();
    account->OSSType = u"DEBUG";
    const WideString queue = queue_;
    SetQueueSources([queue] { return queue; }, [account] { return account; });
    list_ = NewList();
  }
  void TearDown() override {
    list_.reset();
    for (LUpQueueData* job : thread_->TakeReloadedJobs()) job->Delete();
    SetQueueSources({}, {});
    UploadThreadTest::TearDown();
  }

  std::unique_ptr<RestartedList> NewList() {
    auto list = std::make_unique<RestartedList>(queue_, dicom_);
    list->analysis = [this](LMemoryStream& stream, LJSON& info) {
      info["StudyUID"].SetString(study_);
      info["SeriesUID"].SetString(study_ + u".9");
      info["SopUID"].SetString(study_ + u"." + WideString(++received_));
      info["Modality"].SetString(u"DX");
      info["fileSize"].SetInt(static_cast<int32_t>(stream.GetSize()));
      return true;
    };
    return list;
  }
  // The Storage SCP's end event for count objects (stored, journalled, posted), then the view's
  // thread takes the messages.
  void Receive(int count) {
    for (int i = 0; i < count; ++i) {
      auto* stream = new LMemoryStream(64);
      stream->Write(AnsiString("DICM object bytes"));
      ASSERT_TRUE(list_->OnDicomStorageEndSCP("", stream, nullptr, ""));
    }
    list_->Pump();
  }
  // The process ends (its list with it, the records stay) and starts again: the new list asks for
  // the reload, whileLoading runs before the upload thread reads the list file, then the new list
  // takes the jobs and then the journal lines the reload replays.
  void Restart(const std::function<void()>& whileLoading = {}) {
    list_.reset();
    list_ = NewList();
    list_->loading = true;
    if (whileLoading) whileLoading();
    ReloadInto(*list_, *thread_, record_);
  }
  fs::path QueuePath(const std::string& name) const { return fs::path(ToOsPath(queue_)) / name; }
  size_t FilesIn(const WideString& folder) const {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(ToOsPath(folder)))
      if (entry.is_regular_file()) ++count;
    return count;
  }

  std::unique_ptr<TestUploadThread> thread_;
  WideString queue_, dicom_;
  WideString study_ = u"7.1";
  int received_ = 0;
  std::unique_ptr<RestartedList> list_;
};

TEST_F(RecordFaultRestartTest, AnAcknowledgedObjectOutlivesAFailedRecordWriteAndARestart) {
  enum Before { kReceiving, kFailed, kFinished };
  struct Case {
    const char* name;
    const char* blocked;  // a record file of the study, or the list file
    Before before;        // what the queue did with the study before the restart
    int32_t after;        // the study's state once the list reloaded it
  } cases[] = {
      {"_data.ini, killed while receiving", "_data.ini", kReceiving, LUpQueueData::kReceiving},
      {"_data.ini, failed with the store down", "_data.ini", kFailed, LUpQueueData::kWaiting},
      {"_State.ini, finished", "_State.ini", kFinished, LUpQueueData::kFinished},
      {"datalist.ini, killed while receiving", "datalist.ini", kReceiving, LUpQueueData::kReceiving},
      {"datalist.ini, failed with the store down", "datalist.ini", kFailed, LUpQueueData::kWaiting},
      {"datalist.ini, finished", "datalist.ini", kFinished, LUpQueueData::kFinished},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    study_ = u"7." + WideString(++round);
    const std::string uid(study_.ToUtf8().c_str());
    // A folder that is not empty stands where the file goes: no write or removal gets past it.
    const fs::path block = std::string(c.blocked) == "datalist.ini" ? QueuePath(c.blocked) : QueuePath(uid + c.blocked);
    fs::remove(block);
    fs::create_directories(block / "in-the-way");
    Receive(4);
    LUpQueueData* job = list_->Entry(study_);
    ASSERT_NE(job, nullptr);
    job->Save();
    EXPECT_EQ(job->Files.size(), 4u);
    if (c.before != kReceiving) {
      EndingQueue queue;
      job->state = LUpQueueData::kUploading;
      queue.SetJob(job);
      if (c.before == kFailed) {
        queue.FailJob();
      } else {
        job->FilesStored.assign(job->Files.size(), LUpQueueData::kStored);
        queue.CompleteJob(job);
      }
    }
    fs::remove_all(block);

    Restart();
    job = list_->Entry(study_);
    ASSERT_NE(job, nullptr) << "the study is known after the restart";
    EXPECT_EQ(job->state.load(), c.after);
    if (c.before == kFinished) {
      // The device sends the study again: every object is a repeat of an uploaded one.
      const size_t before = FilesIn(dicom_);
      received_ -= 4;
      Receive(4);
      // A study reloaded finished has its lists read off the view's thread first: the objects wait
      // for them and go on at the view's timer.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (FilesIn(dicom_) != before && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        list_->RetryDeferredObjects();
      }
      EXPECT_EQ(list_->entries.size(), static_cast<size_t>(1)) << "no second job of the study";
      EXPECT_EQ(job->state.load(), LUpQueueData::kFinished);
      EXPECT_EQ(FilesIn(dicom_), before) << "the resent copies of uploaded objects go";
    } else {
      EXPECT_EQ(job->Files.size(), 4u) << "every acknowledged object listed";
      for (const WideString& file : job->Files) EXPECT_TRUE(FileExists(file)) << file.ToUtf8();
      if (c.after == LUpQueueData::kWaiting) {
        ASSERT_FALSE(list_->posted.empty());
        EXPECT_EQ(list_->posted.back(), std::make_pair(115, job)) << "the failed study is tried again";
      }
    }
    // The next case starts from an empty list.
    for (LUpQueueData* entry : list_->entries) entry->DeleteFiles();
    list_->ReleaseEntries();
    list_->SaveList();
  }
}

// The queue ends a study that lists no file while its journal names objects of it (their record
// lines failed): not registered, not called finished, but handed back to wait for them.
TEST_F(RecordFaultRestartTest, AStudyListingNoFileWhileItsJournalNamesObjectsIsNeitherRegisteredNorCompleted) {
  LJSON message;
  StoredObject(message, study_, study_ + u".1", dicom_ + u"1.dcm");
  ASSERT_TRUE(JournalReceivedObject(message, study_, nullptr));
  LUpQueueData job;
  job.StudyInstanceUID = job.StudyUID = study_;
  job.Modality = u"DX";
  job.Start = true;
  job.state = LUpQueueData::kUploading;
  EndingQueue queue;
  queue.SetJob(&job);
  queue.UploadQueue_Upload();
  EXPECT_EQ(job.state.load(), LUpQueueData::kReceiving);
  EXPECT_FALSE(job.Finish);
  EXPECT_EQ(queue.GetCurrentJob(), nullptr);
  EXPECT_EQ(queue.sent, (std::vector<int32_t>{3503}));
}

// A device folder (119) whose study the queue holds waits in memory: the process ends before it
// joins the list, and the next run's reload still brings the objects the host chose.
TEST_F(RecordFaultRestartTest, ADeviceFolderWaitingForTheQueueOutlivesTheEndOfTheRun) {
  Receive(1);
  LUpQueueData* held = list_->Entry(study_);
  ASSERT_NE(held, nullptr);
  HoldingQueue holding;
  holding.SetJob(held);
  list_->queue = &holding;
  auto* prepared = new LUpQueueData;
  prepared->StudyInstanceUID = study_;
  prepared->Modality = u"DX";
  std::vector<WideString> chosen;
  for (int i = 0; i < 2; ++i) {
    const WideString file = dicom_ + u"prepared" + WideString(i) + u".dcm";
    TempFolder::WriteBytes(ToOsPath(file), "DICM");
    chosen.push_back(file);
    prepared->Files.push_back(file);
    prepared->FileSizes.push_back(4);
    prepared->FilesUpState.push_back(0);
    prepared->PreparedObjects.push_back({study_ + u".p" + WideString(i), study_ + u".9", false, file, 4});
  }
  list_->prepared = prepared;
  LJSON command, reply;
  command["command"].SetInt(119);
  command["StudyUID"].SetString(study_);
  command["PatientName"].SetString(u"李四");
  command["AutoDelete"].SetBool(true);
  list_->OnExecute(command, reply);
  EXPECT_FALSE(held->ListsFile(chosen[0])) << "the study stays the queue's while it holds it";
  list_->queue = nullptr;

  Restart();
  LUpQueueData* job = list_->Entry(study_);
  ASSERT_NE(job, nullptr);
  job->Save();
  for (const WideString& file : chosen) EXPECT_TRUE(job->ListsFile(file)) << file.ToUtf8();
  EXPECT_EQ(job->Files.size(), 3u);
}

// A refused object (a volume that does not split, an object whose data set could not be read) is
// answered a refusal and its bytes stay in the error folder: its red row stays too, across restarts,
// beside the jobs and with the patient's sex as every row shows it, until the user removes it. A
// refusal that comes while the next run is still loading does not write over the rows of the
// earlier one, and a row past the age of finished jobs goes at the reload.
TEST_F(RecordFaultRestartTest, ARefusedObjectsRowOutlivesARestartUntilItIsRemoved) {
  struct Case {
    const char* name;
    WideString study, patientName, sex, why;
    WideString row;  // the row's title, then the reason it shows
  } cases[] = {
      {"a volume that does not split", u"7.51", u"Li^Hua", u"F", u"volume not split: no axial slices",
       u"Li Hua 女 | 三维影像无法拆分为切片，未上传！"},
      {"an object the analysis could not read", u"7.52", u"", u"M", u"not loaded", u"未命名 男 | 影像数据加载失败!"},
      {"refused while the next run loads", u"7.53", u"Wang", u"f", u"volume not split: gantry tilt",
       u"Wang 女 | 三维影像无法拆分为切片，未上传！"},
      {"refused a week ago", u"7.54", u"Zhao", u"", u"not loaded", u"Zhao | 影像数据加载失败!"},
  };
  const auto refuse = [this](const Case& c) {
    dicom::DataSetHandle set;
    auto text = [&](uint32_t tag, const WideString& value) { set.GetElement(tag)->SetValue(LVariant(value)); };
    text(0x00020010, u"1.2.840.10008.1.2.1");
    text(0x00080018, c.study + u".1.1");
    text(0x00080060, u"CT");
    text(0x00100010, c.patientName);
    text(0x00100040, c.sex);
    text(0x0020000D, c.study);
    const WideString why = c.why;
    list_->analysis = [why](LMemoryStream&, LJSON& info) {
      LUploadThread::MarkRefused(info, why);
      return false;
    };
    auto* stream = new LMemoryStream(64);
    set.SaveToStream(stream);
    EXPECT_FALSE(list_->OnDicomStorageEndSCP("", stream, nullptr, "")) << c.name;
    list_->Pump();
  };
  // The list's rows from the oldest: a job by its study, a refused row by its title and reason.
  const auto rows = [this] {
    std::vector<WideString> shown;
    for (LUpQueueData* entry : list_->entries) {
      if (!entry->StudyInstanceUID.empty()) {
        shown.push_back(u"job " + entry->StudyInstanceUID);
        continue;
      }
      EXPECT_EQ(entry->state.load(), LUpQueueData::kFailed);
      EXPECT_EQ(entry->AutoRetries, LUpQueueData::kNoRetry) << "a refused row is never tried again";
      EXPECT_EQ(entry->Modality, u"CT");
      const LUploadRow row(*entry);
      shown.push_back(LUploadList::TitleText(row) + u" | " + row.ErrorInfo);
    }
    return shown;
  };
  Receive(1);
  refuse(cases[0]);
  refuse(cases[1]);
  const std::vector<WideString> before = {u"job 7.1", cases[0].row, cases[1].row};
  ASSERT_EQ(rows(), before) << "the rows of this run";
  // A reader that knows no refused rows finds only the job in the list file's entries.
  LIniFileConfig saved(queue_ + u"datalist.ini");
  ASSERT_EQ(saved.ReadInteger(u"info", u"size", 0), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(saved.ReadString(u"list", WideString(i), u"-"), i == 0 ? u"7.1" : u"") << i;

  Restart();
  EXPECT_EQ(rows(), before) << "each row is back in its place";
  refuse(cases[0]);
  EXPECT_EQ(rows(), before) << "the same study refused again adds no second row";

  Restart([&] { refuse(cases[2]); });
  std::vector<WideString> after = before;
  after.push_back(cases[2].row);
  EXPECT_EQ(rows(), after) << "a refusal while loading follows the earlier run's rows";
  Restart();
  EXPECT_EQ(rows(), after);

  // The user removes the row of the unreadable object: it stays gone after the restart.
  list_->SetPendingRow(2);
  LJSON remove, reply;
  remove["command"].SetInt(117);
  list_->OnExecute(remove, reply);
  after.erase(after.begin() + 2);
  EXPECT_EQ(rows(), after);
  Restart();
  EXPECT_EQ(rows(), after) << "a removed row is gone from the list file";

  // A row as old as a finished job that goes at the reload goes with it.
  list_->now = LDateTime::Today().SubDays(7);
  list_->fixedClock = true;
  refuse(cases[3]);
  list_->fixedClock = false;
  EXPECT_EQ(rows().back(), cases[3].row);
  Restart();
  EXPECT_EQ(rows(), after) << "the week-old row went with its age";
}

// Objects that never parse name no study: each has a row of its own, saying why and its size,
// across a restart, where rows of one study are one row. Two come from one device before the list
// takes either.
TEST_F(RecordFaultRestartTest, ObjectsThatNeverParseHaveARowEachAcrossARestart) {
  list_->analysis = [](LMemoryStream&, LJSON& info) {
    LUploadThread::MarkRefused(info, u"影像数据加载失败!");
    return false;
  };
  const std::vector<std::string> objects = {"not a data set", "DICM but nothing after it"};
  for (const std::string& bytes : objects) {
    auto* stream = new LMemoryStream(64);
    stream->Write(AnsiString(bytes.c_str()));
    EXPECT_FALSE(list_->OnDicomStorageEndSCP("", stream, nullptr, "STATION"));
  }
  list_->Pump();
  const auto rows = [this] {
    std::vector<std::string> shown;
    for (LUpQueueData* entry : list_->entries)
      shown.push_back(std::string(entry->ErrorInfo.ToUtf8()) + " | " + std::to_string(entry->DataSize) + " | " +
                      std::string(entry->StudyUID.ToUtf8()));
    return shown;
  };
  const std::string refused = WideString(u"影像数据加载失败! 数据无法解析").ToUtf8();
  const std::vector<std::string> expected = {refused + " | 14 | ", refused + " | 25 | "};
  EXPECT_EQ(rows(), expected);
  Restart();
  EXPECT_EQ(rows(), expected) << "both rows are back";
}

// A refused file of the shared folder keeps its path on its row, across a restart: a whole copy of
// that file taken in later clears the row (and only that one), and it stays gone.
TEST_F(RecordFaultRestartTest, ARefusedFileSRowGoesOnceAWholeCopyOfItIsTakenIn) {
  const auto refuse = [this](const WideString& source) {
    LRefusedRowFields fields;
    fields.why = u"影像数据加载失败! 数据无法解析: " + ExtractFileName(source);
    fields.source = source;
    LJSON message, reply;
    SetRefusedRowMessage(fields, message);
    list_->OnExecute(message, reply);
  };
  const auto rows = [this] {
    std::vector<std::string> shown;
    for (LUpQueueData* entry : list_->entries) shown.push_back(entry->RefusedSource.ToUtf8().c_str());
    return shown;
  };
  refuse(u"/device/late.dcm");
  refuse(u"/device/other.dcm");
  Restart();
  EXPECT_EQ(rows(), (std::vector<std::string>{"/device/late.dcm", "/device/other.dcm"})) << "both rows are back";
  list_->ClearRefusedRowsOf(u"/device/late.dcm");
  EXPECT_EQ(rows(), std::vector<std::string>{"/device/other.dcm"});
  Restart();
  EXPECT_EQ(rows(), std::vector<std::string>{"/device/other.dcm"}) << "the cleared row stays gone";
}
