// Command 123: the upload list rebuilt from the queue folder, with the age rules and the replay of
// "delete.ini".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include "CapturingLogSink.h"
#include "PeakRss.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/PartAborts.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/NewFile.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "UploadThreadFixture.h"

namespace fs = std::filesystem;

class UploadListReloadTest : public UploadThreadTest {
 protected:
  void SetUp() override {
    UploadThreadTest::SetUp();
    thread_ = MakeThread();
    LAccountInfo account;
    account.GUID = u"user-1";
    thread_->SetLastAccount(account);
    queue_ = thread_->GetTempDir();
    thread_->GetDicomDir();
    auto storage = std::make_shared<LOSSParam>();
    storage->OSSType = u"OSS";
    storage->AccessKey = u"k";
    storage->AccessSecret = u"s";
    storage->BucketDCM = u"b";
    storage->Public = u"oss.example.invalid";
    const WideString queue = queue_;
    SetQueueSources([queue] { return queue; }, [storage] { return storage; });
  }
  void TearDown() override {
    for (LUpQueueData* job : thread_->TakeReloadedJobs()) job->Delete();
    SetQueueSources({}, {});
    UploadThreadTest::TearDown();
  }

  fs::path QueuePath(const std::string& name) const { return fs::path(queue_.ToUtf8().c_str()) / name; }
  static void Touch(const fs::path& file, int daysAgo) {
    std::ofstream(file) << "x";
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * daysAgo));
  }
  // A job record with one file, last updated daysAgo days ago.
  fs::path MakeJob(const WideString& uid, int32_t state, int daysAgo) {
    const fs::path file = QueuePath("dicom/" + std::string(uid.ToUtf8().c_str()) + ".dcm");
    Touch(file, daysAgo);
    LUpQueueData job;
    job.StudyInstanceUID = uid;
    job.Files.push_back(FromOsPath(file.string()));
    job.FileSizes.push_back(1);
    job.FilesUpState.push_back(0);
    job.state = state;
    job.Save();
    LIniFileConfig stateIni(LUpQueueData::RecordPath(uid, u"_State.ini", u"test"));
    stateIni.WriteString(u"info", u"UpdateTime", LDateTime::Now().SubDays(daysAgo).ToString());
    stateIni.Save();
    return file;
  }
  void WriteList(const std::vector<WideString>& uids) {
    LIniFileConfig list;
    list.WriteString(u"info", u"size", WideString(static_cast<int32_t>(uids.size())));
    for (size_t i = 0; i < uids.size(); ++i)
      if (!uids[i].empty()) list.WriteString(u"list", WideString(static_cast<int32_t>(i)), uids[i]);
    list.SaveToFile(queue_ + u"datalist.ini");
  }
  std::vector<std::string> Reload() {
    Post(*thread_, 123);
    thread_->RunPendingCommands();
    std::vector<std::string> messages;
    for (const WideString& answer : record_.answers) messages.emplace_back(answer.ToUtf8().c_str());
    return messages;
  }
  std::vector<WideString> ReloadedUIDs() {
    std::vector<WideString> uids;
    for (LUpQueueData* job : thread_->TakeReloadedJobs()) {
      uids.push_back(job->StudyInstanceUID);
      job->Delete();
    }
    return uids;
  }

  std::unique_ptr<TestUploadThread> thread_;
  WideString queue_;
};

// Studies received before any login lie in the folder without an account: with an account known,
// the reload takes in those its list does not name (the list file of that folder and the records
// it does not name), where they lie, and a study it names there is read once.
TEST_F(UploadListReloadTest, StudiesReceivedBeforeAnyLoginJoinTheAccountsList) {
  const WideString root = thread_->GetTempRoot();
  SetQueueSources([root] { return root; }, {});
  for (const char16_t* uid : {u"1.3.1", u"1.3.2", u"1.3.3"}) MakeJob(uid, LUpQueueData::kWaiting, 0);
  LIniFileConfig before;
  before.WriteString(u"info", u"size", u"2");
  before.WriteString(u"list", u"0", u"1.3.1");
  before.WriteString(u"list", u"1", u"1.3.3");
  before.SaveToFile(root + u"datalist.ini");
  const WideString queue = queue_;
  SetQueueSources([queue] { return queue; }, {});
  MakeJob(u"1.2.1", LUpQueueData::kWaiting, 0);
  LIniFileConfig list;
  list.WriteString(u"info", u"size", u"2");
  list.WriteString(u"list", u"0", u"1.2.1");
  list.WriteString(u"list", u"1", u"1.3.3");
  list.WriteString(u"folder", u"1", root);
  list.SaveToFile(queue_ + u"datalist.ini");
  Reload();
  std::vector<std::pair<WideString, WideString>> found;
  for (LUpQueueData* job : thread_->TakeReloadedJobs()) {
    found.emplace_back(job->StudyInstanceUID, job->QueueFolder);
    job->Delete();
  }
  EXPECT_EQ(found, (std::vector<std::pair<WideString, WideString>>{
                       {u"1.2.1", queue_}, {u"1.3.3", root}, {u"1.3.1", root}, {u"1.3.2", root}}));
}

// A study received before any login is the account's that took it in, for good: another account's
// reload does not take it (its records, nor its journal lines), the list read before a login no
// longer shows it, and the account that took it does not take it back once its list no longer
// names it and it is done (it was removed from that list).
TEST_F(UploadListReloadTest, AStudyTakenInByAnAccountStaysThatAccounts) {
  const WideString root = thread_->GetTempRoot();
  SetQueueSources([root] { return root; }, {});
  MakeJob(u"1.3.1", LUpQueueData::kWaiting, 0);
  MakeJob(u"1.3.2", LUpQueueData::kFinished, 0);
  LIniFileConfig before;
  before.WriteString(u"info", u"size", u"1");
  before.WriteString(u"list", u"0", u"1.3.1");
  before.SaveToFile(root + u"datalist.ini");
  // An object of the study that its job does not list yet: its journal line is taken back.
  LJSON line;
  line["command"].SetInt(3510);
  line["StudyUID"].SetString(u"1.3.1");
  line["SopUID"].SetString(u"1.3.1.9");
  line["file"].SetString(FromOsPath(QueuePath("dicom/1.3.1.9.dcm").string()));
  Touch(QueuePath("dicom/1.3.1.9.dcm"), 0);
  ASSERT_TRUE(JournalReceivedObject(line));
  const auto reloadAs = [&](const char16_t* guid) {
    LAccountInfo account;
    account.GUID = guid;
    thread_->SetLastAccount(account);
    const WideString folder = thread_->GetTempDir();
    SetQueueSources([folder] { return folder; }, {});
    record_.answers.clear();
    Reload();
    std::vector<WideString> taken = ReloadedUIDs();
    for (const WideString& answer : record_.answers)
      if (answer.Pos(u"\"command\":3510") >= 0) taken.push_back(u"3510");
    return taken;
  };
  EXPECT_EQ(reloadAs(u"user-1"), (std::vector<WideString>{u"1.3.1", u"1.3.2", u"3510"}));
  EXPECT_EQ(reloadAs(u"user-2"), std::vector<WideString>{});
  EXPECT_EQ(reloadAs(u""), std::vector<WideString>{});
  // The list of the account names the study it took in that is still open, as the view saves it.
  LIniFileConfig list;
  list.WriteString(u"info", u"size", u"1");
  list.WriteString(u"list", u"0", u"1.3.1");
  list.WriteString(u"folder", u"0", root);
  list.SaveToFile(queue_ + u"datalist.ini");
  EXPECT_EQ(reloadAs(u"user-1"), (std::vector<WideString>{u"1.3.1", u"3510"}));
}

TEST_F(UploadListReloadTest, ReportsEachNonEmptyEntryThenFinish) {
  for (const char16_t* uid : {u"1.2.1", u"1.2.3"}) MakeJob(uid, LUpQueueData::kWaiting, 0);
  WriteList({u"1.2.1", u"", u"1.2.3"});
  EXPECT_EQ(Reload(), (std::vector<std::string>{R"({"command":3511,"index":1,"size":3})",
                                                R"({"command":3511,"index":3,"size":3})",
                                                R"({"command":3511,"Finish":true,"Account":"user-1"})"}));
  EXPECT_EQ(ReloadedUIDs(), (std::vector<WideString>{u"1.2.1", u"1.2.3"}));
}

TEST_F(UploadListReloadTest, NoListGivesOnlyFinish) {
  EXPECT_EQ(Reload(), (std::vector<std::string>{R"({"command":3511,"Finish":true,"Account":"user-1"})"}));
  EXPECT_TRUE(ReloadedUIDs().empty());
}

TEST_F(UploadListReloadTest, AgeRemovesOnlyFinishedJobsAndUnlistedFiles) {
  const fs::path finishedOld = MakeJob(u"1.1", LUpQueueData::kFinished, 7);
  const fs::path waitingOld = MakeJob(u"1.2", LUpQueueData::kWaiting, 7);
  const fs::path failedOld = MakeJob(u"1.3", LUpQueueData::kFailed, 7);
  const fs::path finishedRecent = MakeJob(u"1.4", LUpQueueData::kFinished, 5);
  const fs::path unlistedOld = QueuePath("dicom/unlisted.dcm");
  const fs::path unlistedRecent = QueuePath("dicom/recent.dcm");
  Touch(unlistedOld, 7);
  Touch(unlistedRecent, 5);
  const fs::path oldLog = ModulePath("Logs/old.log"), recentLog = ModulePath("Logs/recent.log");
  fs::create_directories(ModulePath("Logs"));
  Touch(oldLog, 7);
  Touch(recentLog, 5);
  WriteList({u"1.1", u"1.2", u"1.3", u"1.4"});

  EXPECT_EQ(Reload().size(), 5u);
  EXPECT_EQ(ReloadedUIDs(), (std::vector<WideString>{u"1.2", u"1.3", u"1.4"}));
  EXPECT_FALSE(fs::exists(finishedOld));
  EXPECT_FALSE(fs::exists(LUpQueueData::RecordPath(u"1.1", u"_data.ini", u"test").ToUtf8().c_str()));
  EXPECT_FALSE(fs::exists(LUpQueueData::RecordPath(u"1.1", u"_State.ini", u"test").ToUtf8().c_str()));
  for (const fs::path& kept : {waitingOld, failedOld, finishedRecent, unlistedRecent, recentLog})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_FALSE(fs::exists(unlistedOld));
  EXPECT_FALSE(fs::exists(oldLog));
}

// A kill between the answer to the device and the list's own record leaves objects that only the
// intake journal names: the reload hands them to the list after its jobs, as if they arrived then,
// and keeps them (and whatever a record names) whatever their age.
TEST_F(UploadListReloadTest, AcknowledgedObjectsNoJobListsFollowTheJobsAndStay) {
  const fs::path listed = MakeJob(u"1.5", LUpQueueData::kWaiting, 0);
  WriteList({u"1.5"});
  const fs::path known = QueuePath("dicom/known.dcm"), orphan = QueuePath("dicom/orphan.dcm");
  const fs::path firstOfStudy = QueuePath("dicom/first.dcm"), inTemp = QueuePath("dicom/temp.dcm");
  for (const fs::path& file : {known, orphan, firstOfStudy, inTemp}) Touch(file, 9);
  struct Line {
    const char16_t* study;
    const char16_t* sop;
    fs::path file;
  } lines[] = {{u"1.5", u"1.5.1", listed},       {u"1.5", u"1.5.2", orphan},
               {u"1.6", u"1.6.1", firstOfStudy}, {u"1.6", u"1.6.2", QueuePath("dicom/gone.dcm")}};
  std::vector<std::string> replayed;
  for (const Line& line : lines) {
    LJSON message;
    message["command"].SetInt(3510);
    message["StudyUID"].SetString(line.study);
    message["SopUID"].SetString(line.sop);
    message["file"].SetString(FromOsPath(line.file.string()));
    ASSERT_TRUE(JournalReceivedObject(message));
    if (line.file != listed && fs::exists(line.file)) replayed.emplace_back(message.ToStringUTF8().c_str());
  }
  LUpQueueData temp;
  temp.StudyInstanceUID = u"1.7";
  temp.SaveTemp("1.7.1", "1.7.1.1", true, AnsiString(inTemp.string().c_str()), 1);

  CapturingLogSink log;
  std::vector<std::string> answers = Reload();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[1], R"({"command":3511,"Finish":true,"Account":"user-1"})");
  // Studies in no particular order.
  EXPECT_EQ(std::multiset<std::string>(answers.begin() + 2, answers.end()),
            std::multiset<std::string>(replayed.begin(), replayed.end()));
  EXPECT_TRUE(log.Contains(u"An acknowledged object no job lists is taken back into its study: " +
                           FromOsPath(orphan.string())));
  EXPECT_TRUE(log.Contains(u"An acknowledged object is in no job and its file is gone: " +
                           FromOsPath(QueuePath("dicom/gone.dcm").string())));
  for (const fs::path& kept : {known, orphan, firstOfStudy, inTemp}) EXPECT_EQ(fs::exists(kept), kept != known) << kept;
}

// A record may know an object's UID while its record line was never written (a failed write after
// the device's answer): the journal line whose file the record does not list is taken back all the
// same, since only a listed file proves the object is the job's.
// A received object is written in place and journalled once it is whole: one whose writer was killed
// mid-write is named by nothing and removed at the next reload, while a whole object nothing names
// follows the age rule and one the running process is writing now stays.
TEST_F(UploadListReloadTest, AnObjectCutShortByAKillIsRemovedAtTheReload) {
  const fs::path cut = QueuePath("dicom/cut.dcm"), whole = QueuePath("dicom/whole.dcm"), writing = QueuePath("dicom/writing.dcm");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<LNewFile> file = LNewFile::Create(FromOsPath(cut.string()));
    file->Stream().Write("DICM", 4);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(LNewFile::IsUnfinished(FromOsPath(cut.string())));
  Touch(whole, 0);
  for (const fs::path& earlier : {cut, whole}) fs::last_write_time(earlier, fs::file_time_type::clock::now() - std::chrono::hours(1));
  std::unique_ptr<LNewFile> current = LNewFile::Create(FromOsPath(writing.string()));
  current->Stream().Write("DICM", 4);

  EXPECT_EQ(Reload(), (std::vector<std::string>{R"({"command":3511,"Finish":true,"Account":"user-1"})"}));
  EXPECT_FALSE(fs::exists(cut));
  EXPECT_TRUE(fs::exists(whole));
  EXPECT_TRUE(fs::exists(writing));
  current->Commit();
  EXPECT_FALSE(LNewFile::IsUnfinished(FromOsPath(writing.string())));
}

// A kill while a record or a replaced received object was being rewritten leaves its temporary file
// beside it: the reload removes those of earlier runs, in the queue and dicom folders - also those
// a run before the login left in the folder without an account, which the logged-in list does not
// name - and keeps the files they were to replace and a rewrite this run has under way.
TEST_F(UploadListReloadTest, TemporaryFilesOfRewritesAKillCutShortGoAtTheReload) {
  const fs::path root(thread_->GetTempRoot().ToUtf8().c_str());
  fs::create_directories(root / "dicom");
  const fs::path beforeLogin[] = {root / "1.8_data.ini.~0123456789ab.tmp", root / "dicom" / "1.8.1.dcm.~ba9876543210.tmp"};
  for (const fs::path& file : beforeLogin) Touch(file, 0);
  MakeJob(u"1.9", LUpQueueData::kReceiving, 0);
  WriteList({u"1.9"});
  const fs::path replaced = QueuePath("dicom/replaced.dcm");
  Touch(replaced, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LAtomicFile state(LUpQueueData::RecordPath(u"1.9", u"_State.ini", u"test"));
    state.Stream().Write("[info", 5);
    LAtomicFile object(FromOsPath(replaced.string()));
    object.Stream().Write("DI", 2);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::vector<fs::path> left;
  for (const char* folder : {"", "dicom"})
    for (const auto& entry : fs::directory_iterator(QueuePath(folder)))
      if (LAtomicFile::IsTemporaryName(FromOsPath(entry.path().filename().string()))) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 2u) << "a record's and an object's rewrite cut short";
  left.insert(left.end(), std::begin(beforeLogin), std::end(beforeLogin));
  for (const fs::path& file : left) fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  LAtomicFile current(FromOsPath(QueuePath("datalist.ini").string()));
  current.Stream().Write("[info]", 6);

  Reload();
  for (const fs::path& file : left) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(replaced));
  EXPECT_EQ(ReloadedUIDs(), (std::vector<WideString>{u"1.9"}));
  size_t under_way = 0;
  for (const auto& entry : fs::directory_iterator(QueuePath("")))
    if (LAtomicFile::IsTemporaryName(FromOsPath(entry.path().filename().string()))) ++under_way;
  EXPECT_EQ(under_way, 1u) << "this run's own rewrite stays";
}

// A finished job whose data file could not be written (a folder stands in its place) is reloaded
// from its state file and its record lines, and the reload goes on: every file it lists counts as
// uploaded, so that a repeat of one of its objects does not keep the new copy.
TEST_F(UploadListReloadTest, AFinishedJobWithoutItsDataFileHoldsItsFilesAsUploaded) {
  std::vector<WideString> files;
  {
    LUpQueueData job;
    job.StudyInstanceUID = u"1.10";
    for (const char* name : {"dicom/a.dcm", "dicom/b.dcm"}) {
      Touch(QueuePath(name), 0);
      files.push_back(FromOsPath(QueuePath(name).string()));
      ASSERT_TRUE(job.SaveTemp("1.10.1", AnsiString(name), true, AnsiString(files.back()), 1));
    }
    fs::create_directories(QueuePath("1.10_data.ini") / "in-the-way");
    job.state = LUpQueueData::kFinished;
    job.Finish = true;
    job.Save();
  }
  WriteList({u"1.10"});
  const std::vector<std::string> messages = Reload();
  ASSERT_FALSE(messages.empty()) << "the reload goes on";
  EXPECT_EQ(messages.back(), R"({"command":3511,"Finish":true,"Account":"user-1"})");
  std::vector<LUpQueueData*> jobs = thread_->TakeReloadedJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->state.load(), LUpQueueData::kFinished);
  EXPECT_EQ(jobs[0]->Files, files);
  for (const WideString& file : files) EXPECT_TRUE(jobs[0]->HoldsUploaded(file)) << file.ToUtf8();
  for (LUpQueueData* job : jobs) job->Delete();
}

// A finished job's files at the reload, by what its records say of each and whether it is still
// there: one the finish uploaded counts as uploaded (its mark says so, the queue deleted it, or no
// data file kept the marks and it is older than the finish); one that is there and came later
// waits, and the job with it.
TEST_F(UploadListReloadTest, AFinishedJobWaitsAgainOnlyForTheObjectsItDidNotUpload) {
  enum Listed { kMarked, kUnmarked, kLine };  // in the data file with or without its mark, on a record line
  enum Written { kGone, kBefore, kAfter };    // not there, or written before or after the finish
  struct File {
    Listed listed;
    Written written;
    bool waits;
  };
  struct Case {
    const char* name;
    bool dataFile;  // false: a folder stands where the data file goes
    std::vector<File> files;
    int32_t after;
  } cases[] = {
      {"all uploaded", true, {{kMarked, kGone, false}, {kUnmarked, kGone, false}}, LUpQueueData::kFinished},
      {"a listed file there without its mark", true,
       {{kMarked, kBefore, false}, {kUnmarked, kGone, false}, {kUnmarked, kBefore, true}}, LUpQueueData::kWaiting},
      {"a record line after the data file", true, {{kMarked, kGone, false}, {kLine, kBefore, true}}, LUpQueueData::kWaiting},
      {"no data file, record lines before the finish", false, {{kLine, kBefore, false}, {kLine, kBefore, false}},
       LUpQueueData::kFinished},
      {"no data file, a record line after the finish", false, {{kLine, kBefore, false}, {kLine, kAfter, true}},
       LUpQueueData::kWaiting},
  };
  const auto finished = fs::file_time_type::clock::now() - std::chrono::hours(48);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WideString uid = u"1.20." + WideString(++round);
    std::vector<WideString> files;
    {
      LUpQueueData job;
      job.StudyInstanceUID = uid;
      job.state = LUpQueueData::kFinished;
      job.Finish = true;
      job.FinishTime = LDateTime::Now().SubDays(2);
      if (!c.dataFile) fs::create_directories(QueuePath(std::string(uid.ToUtf8().c_str()) + "_data.ini") / "in-the-way");
      for (size_t i = 0; i < c.files.size(); ++i) {
        const fs::path path = QueuePath("dicom/" + std::string(uid.ToUtf8().c_str()) + "." + std::to_string(i) + ".dcm");
        files.push_back(FromOsPath(path.string()));
        if (c.files[i].written != kGone) {
          Touch(path, 0);
          fs::last_write_time(path, finished + std::chrono::hours(c.files[i].written == kAfter ? 1 : -1));
        }
        if (c.files[i].listed == kLine) continue;
        job.Files.push_back(files.back());
        job.FileSizes.push_back(1);
        job.FilesUpState.push_back(c.files[i].listed == kMarked ? 1 : 0);
      }
      job.Save();
      for (size_t i = 0; i < c.files.size(); ++i)
        if (c.files[i].listed == kLine) {
          ASSERT_TRUE(job.SaveTemp(AnsiString(uid + u".1"), AnsiString(uid + u"." + WideString(static_cast<int32_t>(i))),
                                   false, AnsiString(files[i]), 1));
        }
    }
    WriteList({uid});
    Reload();
    std::vector<LUpQueueData*> jobs = thread_->TakeReloadedJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->state.load(), c.after);
    EXPECT_EQ(jobs[0]->Finish, c.after == LUpQueueData::kFinished);
    EXPECT_EQ(jobs[0]->Files, files);
    for (size_t i = 0; i < c.files.size(); ++i) EXPECT_EQ(jobs[0]->HoldsUploaded(files[i]), !c.files[i].waits) << i;
    if (c.after == LUpQueueData::kWaiting) {
      LUpQueueData saved;
      saved.LoadState(uid);
      EXPECT_EQ(saved.state.load(), LUpQueueData::kWaiting) << "the reopened job is saved";
    }
    for (LUpQueueData* job : jobs) {
      job->DeleteFiles();
      job->Delete();
    }
    fs::remove_all(QueuePath(std::string(uid.ToUtf8().c_str()) + "_data.ini"));
  }
}

TEST_F(UploadListReloadTest, AJournalLineIsTakenBackWhenTheRecordKnowsItsUidButNotItsFile) {
  MakeJob(u"1.8", LUpQueueData::kReceiving, 0);
  WriteList({u"1.8"});
  LIniFileConfig data(LUpQueueData::RecordPath(u"1.8", u"_data.ini", u"test"));
  data.WriteString(u"SopUID", u"0", u"1.8.2");
  data.Save();
  const fs::path unlisted = QueuePath("dicom/unlisted.dcm");
  Touch(unlisted, 0);
  LJSON message;
  message["command"].SetInt(3510);
  message["StudyUID"].SetString(u"1.8");
  message["SopUID"].SetString(u"1.8.2");
  message["file"].SetString(FromOsPath(unlisted.string()));
  ASSERT_TRUE(JournalReceivedObject(message));
  const std::vector<std::string> answers = Reload();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2], std::string(message.ToStringUTF8().c_str()));
}

TEST_F(UploadListReloadTest, AJobWhoseRecordsAreInAnotherFolderIsReadFromThere) {
  const WideString elsewhere = Module() + u"/tempfile/";
  LUpQueueData job;
  job.QueueFolder = elsewhere;
  job.StudyInstanceUID = u"1.8";
  job.SaveTemp("1.8.1", "1.8.1.1", true, "/f/1.8.1.1", 1);
  job.Save();
  LIniFileConfig list;
  list.WriteString(u"info", u"size", u"1");
  list.WriteString(u"list", u"0", u"1.8");
  list.WriteString(u"folder", u"0", elsewhere);
  list.SaveToFile(queue_ + u"datalist.ini");
  Reload();
  const std::vector<LUpQueueData*> jobs = thread_->TakeReloadedJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->QueueFolder, elsewhere);
  EXPECT_EQ(jobs[0]->Files, std::vector<WideString>{u"/f/1.8.1.1"});
  for (LUpQueueData* reloaded : jobs) reloaded->Delete();
}

TEST_F(UploadListReloadTest, ReplaysDeleteList) {
  const fs::path gone = QueuePath("gone.dcm");
  const fs::path folder = QueuePath("busy");
  fs::create_directories(folder);
  Touch(folder / "inside.dcm", 0);
  const fs::path removable = QueuePath("removable.dcm"), failed = QueuePath("failed.dcm");
  Touch(removable, 0);
  Touch(failed, 0);
  {
    LIniFileConfig list;
    for (const fs::path& path : {gone, folder, removable}) list.WriteString(u"delete", FromOsPath(path.string()), u"");
    list.WriteString(u"error", FromOsPath(failed.string()), u"");
    list.SaveToFile(queue_ + u"delete.ini");
  }
  const double before = LDateTime::Now().Value();
  Reload();
  EXPECT_FALSE(fs::exists(removable));
  EXPECT_TRUE(fs::exists(folder / "inside.dcm"));
  EXPECT_FALSE(fs::exists(failed));
  EXPECT_TRUE(fs::exists(QueuePath("error/failed.dcm")));
  LIniFileConfig rewritten;
  rewritten.LoadFromFile(queue_ + u"delete.ini");
  LStringList deletes, errors;
  rewritten.ReadSection(u"delete", deletes);
  rewritten.ReadSection(u"error", errors);
  ASSERT_EQ(deletes.Count(), 1u);
  EXPECT_EQ(deletes[0], FromOsPath(folder.string()));
  EXPECT_EQ(errors.Count(), 0u);
  const LDateTime current(rewritten.ReadString(u"time", u"current", u""), LDateTime::kDateAndTime);
  EXPECT_GE(current.Value(), before - 1.0 / 86400 * 2);
}

// A journal line whose object's file is gone (a cut during an import, a clean-up tool) names nothing
// any run can upload: it goes at the reload. A study that then lists no object of its own and
// names none in its records fails, its row naming the missing file, instead of waiting for ever
// in receiving; one with objects to go on with goes on.
TEST_F(UploadListReloadTest, JournalLinesOfGoneFilesGoAndAStudyLeftWithNothingFails) {
  const fs::path gone1 = QueuePath("dicom/gone1.dcm"), gone2 = QueuePath("dicom/gone2.dcm");
  const fs::path here = QueuePath("dicom/here.dcm"), gone3 = QueuePath("dicom/gone3.dcm");
  Touch(here, 0);
  for (const WideString uid : {u"3.1", u"3.2"}) {
    LUpQueueData job;
    job.StudyInstanceUID = uid;
    job.state = LUpQueueData::kReceiving;
    job.Save();
  }
  MakeJob(u"3.3", LUpQueueData::kWaiting, 0);
  WriteList({u"3.1", u"3.2", u"3.3"});
  struct Line {
    const char16_t* study;
    const char16_t* sop;
    fs::path file;
  } lines[] = {{u"3.1", u"3.1.1", gone1}, {u"3.1", u"3.1.2", gone2}, {u"3.2", u"3.2.1", gone3},
               {u"3.2", u"3.2.2", here},  {u"3.3", u"3.3.9", gone3}};
  for (const Line& line : lines) {
    LJSON message;
    message["command"].SetInt(3510);
    message["StudyUID"].SetString(line.study);
    message["SopUID"].SetString(line.sop);
    message["file"].SetString(FromOsPath(line.file.string()));
    ASSERT_TRUE(JournalReceivedObject(message));
  }
  Reload();
  std::map<WideString, LUpQueueData*> jobs;
  for (LUpQueueData* job : thread_->TakeReloadedJobs()) jobs[job->StudyInstanceUID] = job;
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[u"3.1"]->state.load(), LUpQueueData::kFailed);
  EXPECT_EQ(jobs[u"3.1"]->ErrorInfo, u"文件不存在：gone1.dcm，gone2.dcm") << jobs[u"3.1"]->ErrorInfo.ToUtf8();
  EXPECT_EQ(jobs[u"3.1"]->AutoRetries, LUpQueueData::kNoRetry);
  LUpQueueData saved;
  saved.LoadState(u"3.1");
  EXPECT_EQ(saved.state.load(), LUpQueueData::kFailed) << "a restart finds it failed too";
  EXPECT_EQ(jobs[u"3.2"]->state.load(), LUpQueueData::kReceiving) << "its object that is there joins it";
  EXPECT_EQ(jobs[u"3.3"]->state.load(), LUpQueueData::kWaiting);
  const auto journal = [&](const char* study) {
    std::vector<std::string> files;
    for (const AnsiString& line : ReadIntakeJournal(queue_ + WideString(study) + u"_intake.txt")) {
      LJSON message;
      message.LoadUtf8(line.c_str());
      files.emplace_back(message["file"].GetString().ToUtf8().c_str());
    }
    return files;
  };
  EXPECT_TRUE(journal("3.1").empty());
  EXPECT_EQ(journal("3.2"), std::vector<std::string>{here.string()});
  EXPECT_TRUE(journal("3.3").empty());
  for (const auto& [uid, job] : jobs) job->Delete();
}

TEST_F(UploadListReloadTest, AFailedJobWaitsAgainUnlessItsFilesAreGone) {
  CapturingLogSink log;
  MakeJob(u"2.1", LUpQueueData::kFailed, 0);
  fs::remove(MakeJob(u"2.2", LUpQueueData::kFailed, 0));
  WriteList({u"2.1", u"2.2"});
  Reload();
  const std::vector<LUpQueueData*> jobs = thread_->TakeReloadedJobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]->state.load(), LUpQueueData::kWaiting);
  EXPECT_EQ(jobs[1]->state.load(), LUpQueueData::kFailed);
  EXPECT_EQ(jobs[1]->AutoRetries, 0) << "the list's retry looks again for the file";
  EXPECT_EQ(jobs[1]->ErrorInfo, u"文件不存在：" + ExtractFileName(jobs[1]->Files[0])) << "its row names what keeps it failed";
  LUpQueueData saved;
  saved.LoadState(u"2.1");
  EXPECT_EQ(saved.state.load(), LUpQueueData::kWaiting);
  EXPECT_TRUE(log.Contains(u"A failed job is tried again at the reload: 2.1"));
  EXPECT_TRUE(log.Contains(u"A failed job whose objects not stored are damaged or gone stays failed: 2.2"));
  for (LUpQueueData* job : jobs) job->Delete();
}

// A finished job's journal lines go as it completes; a journal an earlier version left beside a
// finished job is dropped at the reload, but for an object the job does not list (it is taken
// back), so that later start-ups and logins do not read it.
TEST_F(UploadListReloadTest, AFinishedJobsJournalKeepsOnlyWhatTheJobDoesNotList) {
  const WideString uid = u"1.9";
  std::vector<WideString> files;
  for (const char* name : {"dicom/1.9.listed.dcm", "dicom/1.9.late.dcm"}) {
    Touch(QueuePath(name), 0);
    files.push_back(FromOsPath(QueuePath(name).string()));
    LReceivedObject object;
    object.StudyUID = uid;
    object.file = files.back();
    LJSON line;
    object.ToJSON(line);
    ASSERT_TRUE(JournalReceivedObject(line, uid, nullptr));
  }
  LUpQueueData job;
  job.StudyInstanceUID = uid;
  job.Files = {files[0]};
  job.FileSizes = {1};
  job.FilesUpState = {1};
  job.state = LUpQueueData::kFinished;
  job.Finish = true;
  job.Save();
  WriteList({uid});
  Reload();
  std::vector<WideString> journalled;
  for (const AnsiString& text : ReadIntakeJournal(LUpQueueData::RecordPath(uid, kIntakeJournalSuffix, u"test"))) {
    LJSON line;
    ASSERT_TRUE(line.LoadUtf8(text.c_str()));
    journalled.push_back(LReceivedObject::FromJSON(line).file);
  }
  EXPECT_EQ(journalled, std::vector<WideString>{files[1]});
}

// A clinic's history of finished CT volumes: each study's row is all the reload reads of it. Its
// lists (hundreds of files with their sizes and marks, the SOP Instance UIDs, the set-aside scouts
// and attachments) stay in its record until something asks for them, and then come back as a
// whole read of the record gives them, the record files unchanged throughout.
TEST_F(UploadListReloadTest, AFinishedCtVolumeIsListedWithoutItsListsUntilTheyAreNeeded) {
  constexpr int32_t kSlices = 389;
  const std::vector<WideString> uids = {u"1.30.1", u"1.30.2"};
  for (const WideString& uid : uids) {
    LUpQueueData job;
    job.StudyInstanceUID = uid;
    job.StudyUID = uid;
    job.Modality = u"CT";
    job.PatientName = u"张三";
    job.AutoDeleteFile = true;
    for (int32_t i = 0; i < kSlices; ++i) {
      const WideString sop = uid + u".1." + WideString(i);
      job.Files.push_back(queue_ + u"dicom/" + sop + u".dcm");
      job.FileSizes.push_back(524288 + i);
      job.FilesUpState.push_back(1);
      job.FilesStored.push_back(LUpQueueData::kStored);
      job.FilesRegistered.push_back(i % 2);
      job.SopUIDs.emplace(sop, i);
    }
    job.SopUIDs.emplace(uid + u".2.1", kSlices);
    job.Errors.push_back(queue_ + u"error/" + uid + u".2.1.dcm");
    job.AttachFiles.push_back(queue_ + u"attach/" + uid + u".pdf");
    job.state = LUpQueueData::kFinished;
    job.Finish = true;
    job.FinishTime = LDateTime::Now();
    job.Save();
  }
  WriteList(uids);
  // The studies' record files and the list file, byte for byte.
  const auto records = [&] {
    std::map<std::string, std::string> bytes;
    for (const auto& entry : fs::directory_iterator(QueuePath(""))) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && (name.rfind("1.30.", 0) == 0 || name == "datalist.ini"))
        bytes[name] = TempFolder::ReadBytes(entry.path());
    }
    return bytes;
  };
  const std::map<std::string, std::string> before = records();
  ASSERT_EQ(before.size(), 2 * uids.size() + 1);
  Reload();
  std::vector<LUpQueueData*> jobs = thread_->TakeReloadedJobs();
  ASSERT_EQ(jobs.size(), uids.size());
  EXPECT_EQ(records(), before) << "the reload changes no record file";
  for (LUpQueueData* job : jobs) {
    SCOPED_TRACE(job->StudyInstanceUID.ToUtf8().c_str());
    // What its row shows.
    EXPECT_EQ(job->state.load(), LUpQueueData::kFinished);
    EXPECT_EQ(job->PatientName, u"张三");
    EXPECT_EQ(job->Modality, u"CT");
    EXPECT_EQ(job->FileSize, kSlices);
    EXPECT_EQ(job->DataSize, 524288ull * kSlices + kSlices * (kSlices - 1) / 2);
    // Not its lists.
    EXPECT_TRUE(job->Files.empty()) << job->Files.size() << " files read";
    EXPECT_TRUE(job->SopUIDs.empty()) << job->SopUIDs.size() << " UIDs read";
    EXPECT_TRUE(job->FilesUpState.empty() && job->FileSizes.empty() && job->Errors.empty() && job->AttachFiles.empty());
    EXPECT_TRUE(job->AllObjectsStored()) << "the list's cap may take it without reading them";
  }
  EXPECT_EQ(records(), before);
  // Asked for (here by the look whether it lists a file, as the intake's look at a resent object
  // does), the lists are those of a whole read, every object marked uploaded as the reload marks a
  // finished study's.
  for (LUpQueueData* job : jobs) {
    SCOPED_TRACE(job->StudyInstanceUID.ToUtf8().c_str());
    LUpQueueData whole;
    whole.LoadDataFromIni(job->StudyInstanceUID);
    ASSERT_EQ(whole.Files.size(), static_cast<size_t>(kSlices));
    EXPECT_TRUE(job->ListsFile(whole.Files[7]));
    EXPECT_EQ(job->Files, whole.Files);
    EXPECT_EQ(job->FileSizes, whole.FileSizes);
    EXPECT_EQ(job->FilesUpState, std::vector<uint8_t>(kSlices, 1));
    EXPECT_EQ(job->FilesStored, whole.FilesStored);
    EXPECT_EQ(job->FilesRegistered, whole.FilesRegistered);
    EXPECT_EQ(job->SopUIDs.size(), whole.SopUIDs.size());
    for (const auto& [uid, arrival] : whole.SopUIDs) EXPECT_TRUE(job->SopUIDs.count(uid)) << uid.ToUtf8();
    EXPECT_EQ(job->Errors, whole.Errors);
    EXPECT_EQ(job->AttachFiles, whole.AttachFiles);
    EXPECT_TRUE(job->HoldsUploaded(whole.Files[kSlices - 1]));
    job->Delete();
  }
  EXPECT_EQ(records(), before) << "reading the lists changes no record file";
}

// A long list's records are read on several threads: the jobs still come in the list's order, each
// with its own record's patient and state, and a finished study past its age still goes.
TEST_F(UploadListReloadTest, ALongListComesBackInItsOrderEachStudyWithItsOwnRecord) {
  std::vector<WideString> listed, expected;
  std::map<WideString, std::pair<WideString, int32_t>> saved;  // patient and state by study
  for (int32_t i = 0; i < 48; ++i) {
    const WideString uid = u"1.40." + WideString(i);
    const int32_t state = i % 3 == 1 ? LUpQueueData::kWaiting : LUpQueueData::kFinished;
    const bool old = i % 8 == 5;
    MakeJob(uid, state, old ? 7 : 0);
    LIniFileConfig stateIni(LUpQueueData::RecordPath(uid, u"_State.ini", u"test"));
    stateIni.WriteString(u"info", u"PatientName", u"患者" + WideString(i));
    stateIni.Save();
    listed.push_back(uid);
    if (i == 20) listed.push_back(u"");
    saved[uid] = {u"患者" + WideString(i), state};
    if (!(old && state == LUpQueueData::kFinished)) expected.push_back(uid);
  }
  WriteList(listed);
  Reload();
  std::vector<WideString> found;
  for (LUpQueueData* job : thread_->TakeReloadedJobs()) {
    found.push_back(job->StudyInstanceUID);
    EXPECT_EQ(job->PatientName, saved[job->StudyInstanceUID].first) << job->StudyInstanceUID.ToUtf8();
    EXPECT_EQ(job->state.load(), saved[job->StudyInstanceUID].second) << job->StudyInstanceUID.ToUtf8();
    job->Delete();
  }
  EXPECT_EQ(found, expected);
}

// A list file whose count is damaged (the largest number it can hold) reads the entries it holds,
// as the list of the folder without an account does: every study comes back, a refused object's
// row too, in the time and memory of its entries, and the log names the file.
TEST_F(UploadListReloadTest, AListFileCountingFarPastItsEntriesReadsTheEntriesItHolds) {
  const WideString root = thread_->GetTempRoot();
  SetQueueSources([root] { return root; }, {});
  MakeJob(u"1.51.1", LUpQueueData::kWaiting, 0);
  LIniFileConfig before;
  before.WriteString(u"info", u"size", u"2147483647");
  before.WriteString(u"list", u"0", u"1.51.1");
  before.SaveToFile(root + u"datalist.ini");
  const WideString queue = queue_;
  SetQueueSources([queue] { return queue; }, {});
  MakeJob(u"1.50.1", LUpQueueData::kWaiting, 0);
  MakeJob(u"1.50.2", LUpQueueData::kFinished, 0);
  LIniFileConfig list;
  list.WriteString(u"info", u"size", u"2147483647");
  list.WriteString(u"list", u"0", u"1.50.1");
  list.WriteString(u"list", u"1", u"");
  list.WriteString(u"refused1", u"ErrorInfo", u"refused");
  list.WriteDateTime(u"refused1", u"FinishTime", LDateTime::Now());
  list.WriteString(u"list", u"2", u"1.50.2");
  list.SaveToFile(queue_ + u"datalist.ini");
  CapturingLogSink log;
  const int64_t resident = ResidentMb();
  ASSERT_TRUE(ResetPeakRss());
  EXPECT_EQ(Reload(), (std::vector<std::string>{R"({"command":3511,"index":1,"size":3})",
                                                R"({"command":3511,"index":2,"size":3})",
                                                R"({"command":3511,"index":3,"size":3})",
                                                R"({"command":3511,"Finish":true,"Account":"user-1"})"}));
  EXPECT_LT(PeakSinceResetMb() - resident, 64) << "MB held by the reload";
  std::vector<std::pair<WideString, bool>> found;
  for (LUpQueueData* job : thread_->TakeReloadedJobs()) {
    found.emplace_back(job->StudyInstanceUID, job->Refused);
    job->Delete();
  }
  EXPECT_EQ(found, (std::vector<std::pair<WideString, bool>>{
                       {u"1.50.1", false}, {u"", true}, {u"1.50.2", false}, {u"1.51.1", false}}));
  for (const WideString& file : {queue_ + u"datalist.ini", root + u"datalist.ini"})
    EXPECT_EQ(log.CountAt(2, file), 1u) << file.ToUtf8();
}

// A file of ours that cannot be read, here a folder in its place, costs at most what it held: the
// first login, which takes the studies received before it, and the list's reload end, and the log
// names the file at level 2.
TEST_F(UploadListReloadTest, AnUnreadableFileOfOursHoldsUpNeitherTheLoginNorTheReload) {
  const WideString root = thread_->GetTempRoot();
  LIniFileConfig before;
  before.WriteString(u"info", u"size", u"1");
  before.WriteString(u"list", u"0", u"1.3.7");
  before.SaveToFile(root + u"datalist.ini");
  for (const WideString& damaged : {root + u"taken.ini", queue_ + kPartAbortsFile}) {
    SCOPED_TRACE(damaged.ToUtf8());
    fs::create_directories(fs::path(damaged.ToUtf8().c_str()) / "inside");
    CapturingLogSink log;
    LAccountInfo account = thread_->LastAccount();
    thread_->SetLastAccount(LAccountInfo());
    EXPECT_NO_THROW(thread_->SetLastAccount(account)) << "the first login of a run";
    record_.answers.clear();
    const std::vector<std::string> messages = Reload();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find("\"Finish\":true"), std::string::npos);
    ReloadedUIDs();
    bool named = false;
    for (const auto& r : log.Records()) named |= r.level == 2 && r.text.Contains(damaged);
    EXPECT_TRUE(named);
    fs::remove_all(fs::path(damaged.ToUtf8().c_str()));
  }
}
