// The list's command table: entries started, paused, cancelled and dropped, the reloaded list, the
// status messages, unknown commands and the shutdown.
#include <stdexcept>

#include "CapturingLogSink.h"
#include "Strandel/DicomWorklistSCU.h"
#include "Strandel/MonitorDev.h"
#include "Strandel/PartAborts.h"
#include "UploadListCommandsFixture.h"

namespace {

TEST_F(UploadListCommandsTest, UnknownCommandsAreLoggedAndLeaveTheReplyNull) {
  struct Case {
    const char* text;
    const char* logged;
  } cases[] = {
      {R"({"command":999})", R"(unknown command, json: {"command":999})"},
      {R"({"nothing":1})", R"(unknown command, json: {"nothing":1})"},
      {"not json {", "unknown command, json: null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CapturingLogSink log;
    bool result = true;
    EXPECT_EQ(list_->Run(c.text, &result), "null");
    EXPECT_FALSE(result);
    bool found = false;
    for (const auto& record : log.Records())
      found |= record.level == 2 && record.tag == u"LUploadList::OnExecute" && record.text == WideString(c.logged);
    EXPECT_TRUE(found);
  }
}

TEST_F(UploadListCommandsTest, StatusMessagesSetAndClearTheStatusText) {
  EXPECT_EQ(list_->Run(Utf8(u"{\"command\":3507,\"message\":\"上传失败\"}")), "null");
  EXPECT_EQ(list_->statusText, WideString(u"上传失败"));
  for (int clearing : {3502, 3505}) {
    list_->statusText = u"x";
    list_->Run(R"({"command":)" + std::to_string(clearing) + "}");
    EXPECT_TRUE(list_->statusText.empty()) << clearing;
  }
  bool result = false;
  list_->Run(R"({"command":3503})", &result);
  EXPECT_TRUE(result);
  list_->Run(R"({"command":3512,"StudyUID":"1.2.9"})");
  EXPECT_EQ(list_->studyDoneSet.count(u"1.2.9"), 1u);
}

// A failure shown while a job uploads (a failed try's, or the one a retried job starts with) goes
// as soon as bytes of it move again; a plain repaint keeps it.
TEST_F(UploadListCommandsTest, AFailureShownGoesWhenBytesMoveAgain) {
  const WideString failure = u"上传文件错误，请确认网络是否正常！（connection refused）";
  struct Step {
    const char* name;
    std::string message;
    const char16_t* shown;
  } steps[] = {
      {"a retried job starts with its failure", R"({"command":3502,"StudyUID":"1.2.9"})", failure.c_str()},
      {"a repaint keeps it", R"({"command":3509,"StudyUID":"1.2.9"})", failure.c_str()},
      {"the first bytes move", R"({"command":3509,"StudyUID":"1.2.9","moved":true})", u""},
      {"a failed try is shown", Utf8(u"{\"command\":3507,\"message\":\"上传失败\"}"), u"上传失败"},
      {"the next try moves", R"({"command":3509,"StudyUID":"1.2.9","moved":true})", u""},
  };
  list_->retryStatus[u"1.2.9"] = failure;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    list_->Run(step.message);
    EXPECT_EQ(list_->statusText, WideString(step.shown));
  }
}

// A study whose failure the host was told (each new text once) is told completed when it
// completes, whether the queue named it by its StudyUID or its StudyInstanceUID; a study the host
// heard no failure of completes without a word, and a completion is told once.
TEST_F(UploadListCommandsTest, TheHostToldAFailureIsToldTheCompletion) {
  LUpQueueData* failed = list_->Add("1.2.7", LUpQueueData::kUploading);
  failed->StudyUID = u"web-1.2.7";
  list_->Add("1.2.8", LUpQueueData::kUploading);
  const auto told = [this](const char* study) {
    std::vector<std::string> found;
    for (const std::string& m : list_->messages)
      if (m.find("\"command\":326") != std::string::npos && m.find(study) != std::string::npos) found.push_back(m);
    return found;
  };
  list_->Run(Utf8(u"{\"command\":3507,\"StudyUID\":\"1.2.7\",\"message\":\"上传文件错误\"}"));
  list_->Run(Utf8(u"{\"command\":3507,\"StudyUID\":\"web-1.2.7\",\"message\":\"上传文件错误\"}"));
  ASSERT_EQ(told("1.2.7").size(), 1u) << "the same failure is told once";
  list_->Run(R"({"command":3506,"StudyUID":"1.2.8"})");
  EXPECT_TRUE(told("1.2.8").empty()) << "a study told no failure completes without a word";
  list_->Run(R"({"command":3506,"StudyUID":"web-1.2.7"})");
  list_->Run(R"({"command":3506,"StudyUID":"web-1.2.7"})");
  const std::vector<std::string> messages = told("1.2.7");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.back(), Utf8(u"{\"command\":326,\"message\":\"完成\",\"StudyUID\":\"web-1.2.7\"}"));
  EXPECT_TRUE(list_->statusText.empty());
}

TEST_F(UploadListCommandsTest, PatientSearchGoesToTheUploadThreadUnchanged) {
  const std::string search = R"({"command":113,"name":"Li"})";
  EXPECT_EQ(list_->Run(search), "null");
  EXPECT_EQ(list_->threadCommands, std::vector<std::string>{search});
}

TEST_F(UploadListCommandsTest, DroppingThePreparedJobKeepsTheHostsAttachedFiles) {
  auto* job = new LUpQueueData;
  job->StudyInstanceUID = u"1.2.5";
  const WideString own = QueueWide("own.dcm"), attached = QueueWide("export.zip");
  TempFolder::WriteBytes(ToOsPath(own), "x");
  TempFolder::WriteBytes(ToOsPath(attached), "x");
  job->Files.push_back(own);
  job->AttachFiles.push_back(attached);
  job->Save();
  list_->prepared = job;
  list_->Run(R"({"command":120})");
  EXPECT_EQ(list_->prepared, nullptr);
  EXPECT_FALSE(std::filesystem::exists(Queue("own.dcm")));
  EXPECT_FALSE(std::filesystem::exists(Queue("1.2.5_data.ini")));
  EXPECT_TRUE(std::filesystem::exists(Queue("export.zip")));
  list_->Run(R"({"command":120})");  // nothing prepared: nothing happens
}

TEST_F(UploadListCommandsTest, DroppingDoneEntriesKeepsTheOpenOnesInOrder) {
  const int32_t states[] = {LUpQueueData::kFinished, LUpQueueData::kFailed, LUpQueueData::kReceiving,
                            LUpQueueData::kWaiting, LUpQueueData::kUploading};
  for (int i = 0; i < 5; ++i) list_->Add("1.2." + std::to_string(i), states[i]);
  list_->Run(R"({"command":121})");
  EXPECT_EQ(list_->UIDs(), (std::vector<std::string>{"1.2.2", "1.2.3", "1.2.4"}));
  EXPECT_FALSE(RecordsExist("1.2.0"));
  EXPECT_FALSE(RecordsExist("1.2.1"));
  for (const char* kept : {"1.2.2", "1.2.3", "1.2.4"}) EXPECT_TRUE(RecordsExist(kept)) << kept;
  // Every kept entry is found by its study, the uploading one too: a later object joins its job.
  EXPECT_EQ(list_->entryByStudy.size(), 3u);
  EXPECT_EQ(list_->entryByStudy.count(u"1.2.4"), 1u);
  LIniFileConfig saved(QueueWide("datalist.ini"));
  EXPECT_EQ(saved.ReadInteger(u"info", u"size", -1), 3);
  EXPECT_TRUE(list_->messages.empty());
}

TEST_F(UploadListCommandsTest, DeleteRemovesDoneAndWaitingEntriesAndCancelsAnUploadingOne) {
  struct Case {
    int32_t state;
    bool removedAtOnce;
    int posted;  // command sent to the queue, 0 none
  } cases[] = {
      {LUpQueueData::kFinished, true, 0}, {LUpQueueData::kFailed, true, 0}, {LUpQueueData::kWaiting, true, 0},
      {LUpQueueData::kUploading, false, 117}, {LUpQueueData::kReceiving, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    list_ = MakeList();
    list_->Add("1.2.0", LUpQueueData::kWaiting);
    LUpQueueData* entry = list_->Add("1.2.1", c.state);
    list_->SetPendingRow(1);
    EXPECT_EQ(list_->Run(R"({"command":117})"), "null");
    EXPECT_EQ(list_->pendingRow, -1);
    EXPECT_EQ(list_->entries.size(), c.removedAtOnce ? 1u : 2u);
    EXPECT_EQ(RecordsExist("1.2.1"), !c.removedAtOnce);
    EXPECT_EQ(list_->entryByStudy.count(u"1.2.1"), c.removedAtOnce ? 0u : 1u);
    if (c.removedAtOnce) { EXPECT_EQ(list_->messages.back(), R"({"command":321,"count":"1"})"); }
    if (c.posted)
      EXPECT_EQ(list_->posted, (std::vector<std::pair<int32_t, LUpQueueData*>>{{c.posted, nullptr}}));
    else
      EXPECT_TRUE(list_->posted.empty());
    if (c.state != LUpQueueData::kUploading) continue;
    // The queue cancelled the job: its 3504 removes the entry, and a 3504 of an unknown study
    // changes nothing.
    ASSERT_EQ(entry->StudyInstanceUID, WideString(u"1.2.1"));
    list_->Run(R"({"command":3504,"StudyUID":"9.9"})");
    EXPECT_EQ(list_->entries.size(), 2u);
    list_->Run(R"({"command":3504,"StudyUID":"1.2.1"})");
    EXPECT_EQ(list_->UIDs(), std::vector<std::string>{"1.2.0"});
    EXPECT_FALSE(RecordsExist("1.2.1"));
    EXPECT_EQ(list_->messages.back(), R"({"command":321,"count":"1"})");
    LIniFileConfig saved(QueueWide("datalist.ini"));
    EXPECT_EQ(saved.ReadInteger(u"info", u"size", -1), 1);
  }
}

TEST_F(UploadListCommandsTest, HostAnswersActOnlyOnTheStudyThatWasAskedAbout) {
  for (const char* command : {R"({"command":115})", R"({"command":116})", R"({"command":117})"}) {
    SCOPED_TRACE(command);
    list_ = MakeList();
    list_->Add("1.2.0", LUpQueueData::kUploading);
    list_->Add("1.2.1", LUpQueueData::kWaiting);
    // No row, a row past the end, and a row whose study went while the host was asking.
    for (int row : {-1, 5, 1}) {
      list_->SetPendingRow(row);
      if (row == 1) list_->Run(R"({"command":3504,"StudyUID":"1.2.0"})");
      const int32_t kept = list_->pendingRow;
      EXPECT_THROW(list_->Run(command), std::out_of_range) << row;
      EXPECT_EQ(list_->pendingRow, kept);
    }
    EXPECT_TRUE(list_->posted.empty());
    EXPECT_EQ(list_->UIDs(), std::vector<std::string>{"1.2.1"});
  }
}

TEST_F(UploadListCommandsTest, PauseAndStartFollowTheEntrysState) {
  LUpQueueData* uploading = list_->Add("1.2.0", LUpQueueData::kUploading);
  LUpQueueData* waiting = list_->Add("1.2.1", LUpQueueData::kWaiting);
  list_->SetPendingRow(1);
  list_->Run(R"({"command":116})");  // not uploading: nothing to pause
  EXPECT_TRUE(list_->posted.empty());
  EXPECT_EQ(list_->pendingRow, -1);
  list_->SetPendingRow(0);
  list_->Run(R"({"command":116})");
  EXPECT_EQ(list_->posted, (std::vector<std::pair<int32_t, LUpQueueData*>>{{116, nullptr}}));
  EXPECT_EQ(list_->pendingRow, -1);

  list_->posted.clear();
  list_->SetPendingRow(0);
  list_->Run(R"({"command":115})");  // not waiting: only the count
  EXPECT_TRUE(list_->posted.empty());
  EXPECT_EQ(list_->messages.back(), R"({"command":321,"count":"2"})");
  list_->SetPendingRow(1);
  list_->Run(R"({"command":115})");
  EXPECT_EQ(list_->posted, (std::vector<std::pair<int32_t, LUpQueueData*>>{{115, waiting}}));
  EXPECT_EQ(list_->pendingRow, 1);
  (void)uploading;
}

TEST_F(UploadListCommandsTest, AFinishedOrFailedJobStartsTheFirstWaitingOneWhileTheQueueIsIdle) {
  for (int command : {3506, 3508}) {
    for (bool busy : {false, true}) {
      SCOPED_TRACE(std::to_string(command) + (busy ? " busy" : " idle"));
      list_ = MakeList();
      list_->Add("1.2.0", LUpQueueData::kFinished);
      list_->Add("1.2.1", LUpQueueData::kReceiving);
      LUpQueueData* first = list_->Add("1.2.2", LUpQueueData::kWaiting);
      list_->Add("1.2.3", LUpQueueData::kWaiting);
      list_->statusText = u"error";
      list_->busy = busy;
      list_->Run(R"({"command":)" + std::to_string(command) + "}");
      if (busy)
        EXPECT_TRUE(list_->posted.empty());
      else
        EXPECT_EQ(list_->posted, (std::vector<std::pair<int32_t, LUpQueueData*>>{{115, first}}));
      EXPECT_TRUE(list_->statusText.empty());
      EXPECT_EQ(list_->messages.back(), R"({"command":321,"count":"3"})");
    }
  }
}

// A failed job tried again (its report never answered, say) waits behind a study that has gone
// quiet meanwhile, whichever comes first in the list; with none quiet it starts, and once started
// it is no longer a retry waiting.
TEST_F(UploadListCommandsTest, AStudyGoneQuietStartsBeforeTheRetryOfAFailedOne) {
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "a study has gone quiet" : "none has");
    list_ = MakeList();
    LUpQueueData* retried = list_->Add("1.3.0", LUpQueueData::kFailed);
    retried->ReopenForRetry();
    LUpQueueData* received = list_->Add("1.3.1", LUpQueueData::kReceiving);
    received->UpdateTime = quiet ? LDateTime::Now().SubDays(1) : LDateTime::Now();
    list_->Run(R"({"command":3508})");
    LUpQueueData* started = quiet ? received : retried;
    EXPECT_EQ(list_->posted, (std::vector<std::pair<int32_t, LUpQueueData*>>{{115, started}}));
    EXPECT_EQ(started->state.load(), LUpQueueData::kWaiting);
    EXPECT_EQ(received->state.load(), quiet ? LUpQueueData::kWaiting : LUpQueueData::kReceiving);
    EXPECT_TRUE(retried->RetryWaits);
    list_->Run(R"({"command":3502,"StudyUID":"1.3.0"})");
    EXPECT_FALSE(retried->RetryWaits);
  }
}

LUpQueueData* Reloaded(const char16_t* uid, int32_t state) {
  auto* job = new LUpQueueData;
  job->StudyInstanceUID = uid;
  job->state = state;
  return job;
}

TEST_F(UploadListCommandsTest, ReloadProgressThenTheReloadedJobsWithOneUploading) {
  list_->loading = true;
  list_->Run(R"({"command":3511,"index":3,"size":7})");
  EXPECT_EQ(list_->loadIndex, 3);
  EXPECT_EQ(list_->loadTotal, 7);
  EXPECT_TRUE(list_->loading);

  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "idle");
    list_ = MakeList();
    list_->loading = true;
    list_->Add("1.9", LUpQueueData::kReceiving);  // arrived while loading
    LUpQueueData* first = Reloaded(u"1.1", LUpQueueData::kUploading);
    LUpQueueData* second = Reloaded(u"1.2", LUpQueueData::kUploading);
    list_->reloaded = {Reloaded(u"1.0", LUpQueueData::kFinished), first, Reloaded(u"1.3", LUpQueueData::kWaiting), second};
    list_->busy = busy;
    list_->Run(R"({"command":3511,"Finish":true})");
    EXPECT_EQ(list_->UIDs(), (std::vector<std::string>{"1.0", "1.1", "1.3", "1.2", "1.9"}));
    EXPECT_EQ(first->state.load(), LUpQueueData::kUploading);
    EXPECT_EQ(second->state.load(), LUpQueueData::kWaiting);
    EXPECT_EQ(list_->entryByStudy.size(), 5u);
    EXPECT_FALSE(list_->loading);
    EXPECT_EQ(list_->messages.back(), R"({"command":321,"count":"4"})");
    if (busy)
      EXPECT_TRUE(list_->posted.empty());
    else
      EXPECT_EQ(list_->posted, (std::vector<std::pair<int32_t, LUpQueueData*>>{{115, first}}));
  }
  // Without an uploading job the first waiting one is queued.
  list_ = MakeList();
  LUpQueueData* waiting = Reloaded(u"1.3", LUpQueueData::kWaiting);
  list_->reloaded = {Reloaded(u"1.0", LUpQueueData::kFinished), waiting};
  list_->Run(R"({"command":3511,"Finish":"true"})");
  EXPECT_EQ(list_->posted, (std::vector<std::pair<int32_t, LUpQueueData*>>{{115, waiting}}));
}

// The account's list, read once the first login set an account after the list was read without
// one: its jobs join the listed ones before them, and a job it names with the records the list's
// job has (a study received before the login, named by an earlier run) stays the listed job.
TEST_F(UploadListCommandsTest, TheAccountsListJoinsTheJobsListedBeforeTheLogin) {
  LUpQueueData* listed = list_->Add("1.5", LUpQueueData::kReceiving);
  LUpQueueData* copy = Reloaded(u"1.5", LUpQueueData::kReceiving);
  copy->QueueFolder = listed->QueueFolder;
  LUpQueueData* earlier = Reloaded(u"1.4", LUpQueueData::kFinished);
  list_->reloaded = {earlier, copy};
  list_->Run(R"({"command":3511,"Finish":true})");
  EXPECT_EQ(list_->UIDs(), (std::vector<std::string>{"1.4", "1.5"}));
  EXPECT_EQ(list_->entryByStudy.at(u"1.5"), listed);
  EXPECT_EQ(list_->entryByStudy.at(u"1.4"), earlier);
  EXPECT_EQ(list_->messages.back(), R"({"command":321,"count":"1"})");
}

LKeptUpload KeptUploadOf(const char* id) {
  LKeptUpload upload;
  upload.key = AnsiString("1.2.7/") + id + ".dcm";
  upload.uploadId = id;
  upload.size = 6u << 20;
  upload.partSize = 5u << 20;
  upload.etags = {"\"e1\""};
  return upload;
}

// The uploads in parts of a job that goes for good are handed over for their aborts, and nothing
// is sent from the window thread: the deleted row's upload waits (the upload thread sends it) in
// the queue folder's file, without the account's keys and without the store in clear, and a next
// run reads it back.
TEST_F(UploadListCommandsTest, ADeletedRowsUploadsInPartsWaitForTheirAbortsOnDisk) {
  ForgetPartAborts();
  LUpQueueData* entry = list_->Add("1.2.7", LUpQueueData::kFailed);
  entry->OSSParam = {u"key-id", u"secret-text", u"the-bucket", u"store.example.invalid", u"OSS", u""};
  entry->PartUploads.Keep(0, KeptUploadOf("upload-a"));
  entry->PartUploads.AbortLater("1.2.7/earlier.dcm", "upload-b");  // one that already waited
  list_->SetPendingRow(0);
  list_->Run(R"({"command":117})");
  EXPECT_TRUE(list_->entries.empty());
  EXPECT_EQ(PartAbortsWaiting(), 2u);
  const std::string text = PartAbortLines(QueueWide(AnsiString(WideString(kPartAbortsFile)).c_str()));
  EXPECT_NE(text.find("=upload-a|"), std::string::npos) << text;
  EXPECT_NE(text.find("=upload-b|"), std::string::npos) << text;
  for (const char* hidden : {"secret-text", "key-id", "the-bucket", "store.example.invalid", "1.2.7/"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  ForgetPartAborts();
  LoadPartAborts(QueueWide(AnsiString(WideString(kPartAbortsFile)).c_str()));
  EXPECT_EQ(PartAbortsWaiting(), 2u);
  ForgetPartAborts();
}

// A study listed twice at the reload: the second record joins the first. Its uploads in parts that
// the first does not continue are handed over for their aborts; the one both keep is not.
TEST_F(UploadListCommandsTest, AMergedDuplicateHandsOverOnlyTheUploadsTheKeptRecordDoesNotContinue) {
  ForgetPartAborts();
  LUpQueueData* first = Reloaded(u"1.2.7", LUpQueueData::kWaiting);
  first->PartUploads.Keep(0, KeptUploadOf("shared"));
  LUpQueueData* second = Reloaded(u"1.2.7", LUpQueueData::kWaiting);
  second->PartUploads.Keep(0, KeptUploadOf("shared"));
  second->PartUploads.Keep(3, KeptUploadOf("own"));
  list_->reloaded = {first, second};
  list_->Run(R"({"command":3511,"Finish":true})");
  EXPECT_EQ(list_->UIDs(), std::vector<std::string>{"1.2.7"});
  EXPECT_EQ(PartAbortsWaiting(), 1u);
  const std::string text = PartAbortLines(QueueWide(AnsiString(WideString(kPartAbortsFile)).c_str()));
  EXPECT_NE(text.find("=own|"), std::string::npos) << text;
  EXPECT_EQ(text.find("shared"), std::string::npos) << text;
  LKeptUpload kept;
  EXPECT_TRUE(first->PartUploads.Find(0, kept));
  ForgetPartAborts();
}

TEST_F(UploadListCommandsTest, ShutdownEndsTheQueueTheMonitorAndTheWorklistClient) {
  list_->SetWorklistScu(std::make_shared<LDicomWorklistSCU>(nullptr, u"", u"", u"127.0.0.1", 1));
  LMonitorDev::GetInstance()->monitoring = true;
  LMonitorDev::GetInstance()->historyRequested = true;
  bool result = false;
  EXPECT_EQ(list_->Run(R"({"command":132})", &result), "null");
  EXPECT_TRUE(result);
  EXPECT_EQ(list_->WorklistScu(), nullptr);
  EXPECT_EQ(list_->shutdowns, 1);
  EXPECT_FALSE(LMonitorDev::GetInstance()->monitoring.load());
  EXPECT_FALSE(LMonitorDev::GetInstance()->historyRequested.load());
  LMonitorDev::Shutdown();
}

// The replies themselves are checked through the host against pydicom (peer_carvelin_add_files).
TEST_F(UploadListCommandsTest, AddedFilesReachTheUploadThreadAlsoWhenTheFirstCannotBeRead) {
  const std::string unreadable = R"({"command":114,"count":1,"file0":")" + Queue("missing.dcm").string() + "\"}";
  EXPECT_ANY_THROW(list_->Run(unreadable));
  const std::string missing = R"({"command":114,"count":0})";
  bool result = false;
  const std::string reply = list_->Run(missing, &result);
  EXPECT_TRUE(result);
  EXPECT_NE(reply.find(R"("PatIdentity":"D41D8CD98F00B204E9800998ECF8427E")"), std::string::npos) << reply;
  EXPECT_EQ(list_->threadCommands, (std::vector<std::string>{unreadable, missing}));
}

}  // namespace
