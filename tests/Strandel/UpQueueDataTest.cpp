/*
 * Drives a job's record files from writing to reloading. SaveTemp appends one line for each object
 * to _temp.txt, Save folds those lines into _data.ini and _State.ini, and LoadDataFromIni rebuilds
 * a job from whatever is on the disk. What was written by one LUpQueueData is usually checked in a
 * second one, so the values compared have passed through the files. The tests use the same study
 * UID and rely on the fixture's folder to keep their records apart. Others damage the files, kill
 * the writer or change the queue folder between two steps, and check what a reload still knows.
 */
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "CapturingLogSink.h"
#include "PeakRss.h"
#include "Strandel/TempFileRemoval.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Paths.h"
#include "UpQueueDataFixture.h"

namespace {

constexpr char16_t kUid[] = u"1.2.826.0.1.3680043.2.1125.1";

// Returns what the command printed to its standard output. Its exit status is not looked at, and a
// pipe that could not be opened gives an empty text.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pipe) pclose(pipe);
  return out;
}

std::vector<WideString> W(std::initializer_list<const char16_t*> texts) { return {texts.begin(), texts.end()}; }

TEST_F(UpQueueDataTest, EveryFieldSurvivesSaveAndLoad) {
  LUpQueueData job;
  job.StudyInstanceUID = kUid;
  job.state = 2;
  job.Mode = 1;
  job.AutoDeleteFile = true;
  job.Modality = u"CT";
  job.Manufacturer = u"Maker";
  job.StudyUID = u"study-1";
  job.SeriesUID = u"series-1";
  job.PatientName = u"张三";
  job.PatientSex = u"M";
  job.PatientAge = u"035Y";
  job.BirthDate = u"19900304";
  job.PatGuid = u"pg";
  job.PatientID = u"pid";
  job.AccessionNumber = u"acc";
  job.StudyDatetime = u"2026-01-02 03:04:05";
  job.Toothkind = u"1";
  job.OrderGuid = u"order";
  job.UploadMode = 2;
  // Files, FilesUpState, FilesStored and FileSizes are parallel: index 2 is /d/c.dcm, not uploaded
  // by its first mark's list entry 1, set aside, and 1000000123 bytes long.
  job.Files = W({u"/d/a.dcm", u"/d/b.dcm", u"/d/c.dcm"});
  job.FilesUpState = {1, 0, 1};
  job.FilesStored = {0, LUpQueueData::kStored, LUpQueueData::kSetAside};
  // Each size fits a signed 32-bit number, but their sum, 5000000123, does not fit even an
  // unsigned one, so a total kept in 32 bits would show here.
  job.FileSizes = {2000000000, 2000000000, 1000000123};
  job.SopUIDs = {{u"1.3", 0}, {u"1.1", 1}, {u"1.2", 2}};
  job.Errors = W({u"/d/scout.dcm"});
  job.AttachFiles = W({u"/d/report.pdf", u"/d/x.jpg"});
  job.FileSize = 3;
  job.Position = 2;
  job.Start = true;
  job.Finish = true;
  job.FinishTime = LDateTime(2026, 5, 6, 7, 8, 9);
  // This is 2^32 + 1: cut to 32 bits anywhere on the way to the file and back, it would return as
  // 1.
  job.DataPos = 4'294'967'297ull;
  job.ErrorInfo = u"上传失败";
  job.OSSParam = {u"job-key", u"job-secret", u"job-bucket", u"job.domain", u"AWSS3", u""};
  job.Save();

  LUpQueueData back;
  back.LoadDataFromIni(kUid);
  EXPECT_EQ(back.state.load(), 2);
  EXPECT_EQ(back.Mode, 1);
  EXPECT_TRUE(back.AutoDeleteFile);
  // The values are all different, so two fields swapped under each other's keys are caught as well
  // as a lost one. The message prints the expected value because a member pointer has no name to
  // print.
  for (auto field : {&LUpQueueData::Modality, &LUpQueueData::Manufacturer, &LUpQueueData::StudyInstanceUID,
                     &LUpQueueData::StudyUID, &LUpQueueData::SeriesUID, &LUpQueueData::PatientName,
                     &LUpQueueData::PatientSex, &LUpQueueData::PatientAge, &LUpQueueData::BirthDate,
                     &LUpQueueData::PatGuid, &LUpQueueData::PatientID, &LUpQueueData::AccessionNumber,
                     &LUpQueueData::StudyDatetime, &LUpQueueData::Toothkind, &LUpQueueData::OrderGuid,
                     &LUpQueueData::ErrorInfo})
    EXPECT_EQ(back.*field, job.*field) << AnsiString(job.*field);
  EXPECT_EQ(back.UploadMode, 2);
  EXPECT_EQ(back.Files, job.Files);
  EXPECT_EQ(back.FilesUpState, job.FilesUpState);
  EXPECT_EQ(back.FilesStored, job.FilesStored);
  EXPECT_EQ(back.FileSizes, job.FileSizes);
  EXPECT_EQ(back.Errors, job.Errors);
  EXPECT_EQ(back.AttachFiles, job.AttachFiles);
  // The record lists the UIDs in the map's key order and the load numbers them afresh, so 1.3 goes
  // in with 0 and comes back with 2. Only the set of UIDs is kept, not the numbers.
  EXPECT_EQ(back.SopUIDs, (std::map<WideString, int32_t>{{u"1.1", 0}, {u"1.2", 1}, {u"1.3", 2}}));
  // FileSize counts files, while DataSize below counts bytes.
  EXPECT_EQ(back.FileSize, 3);
  EXPECT_EQ(back.Position, 2);
  EXPECT_TRUE(back.Start);
  EXPECT_TRUE(back.Finish);
  EXPECT_EQ(back.FinishTime.ToString(), u"2026-05-06 07:08:09");
  EXPECT_EQ(back.UpdateTime.ToString(), job.UpdateTime.ToString());
  EXPECT_FALSE(back.UpdateTime.IsEmpty());
  EXPECT_EQ(back.DataSize, 5'000'000'123ull) << "the sum of the file sizes";
  EXPECT_EQ(back.DataPos, job.DataPos);
  // About 85.9 percent. Progress is worked out from the two byte counts at load.
  EXPECT_FLOAT_EQ(back.Progress, static_cast<float>(4'294'967'297.0 * 100.0 / 5'000'000'123.0));
  EXPECT_EQ(back.OSSParam.Domain, u"job.domain");
  EXPECT_EQ(back.OSSParam.Bucket, u"job-bucket");
  EXPECT_EQ(back.OSSParam.ObjType, u"AWSS3");
  EXPECT_TRUE(back.OSSParam.AccessKey.empty()) << "secrets are not stored";
  EXPECT_TRUE(back.OSSParam.AccessSecret.empty());

  // The record is UTF-16LE, so it is converted before the search. A needle that includes its line
  // end pins the whole value: "AccessKey=\r\n" matches only an empty one.
  const std::string data = Shell("iconv -f UTF-16LE -t UTF-8 '" + Queue(AnsiString(WideString(kUid)) + "_data.ini").string() + "'");
  for (const char* text : {"[info]", "AutoDeleteFile=TRUE", "UploadMode=2", "size=3", "ErrorSize=1", "AttachSize=2",
                           "[oss]", "AccessKey=\r\n", "AccessSecret=\r\n", "[Files]", "2=/d/c.dcm", "[FilesUpState]",
                           "1=FALSE", "[FilesStored]", "1=1\r\n2=2\r\n", "[size]", "2=1000000123", "[Errors]",
                           "[AttachFiles]", "[SopUID]", "0=1.1\r\n"})
    EXPECT_NE(data.find(text), std::string::npos) << text;
  EXPECT_EQ(data.find("job.domain"), std::string::npos) << "the account is enciphered";
  const std::string state = Shell("iconv -f UTF-16LE -t UTF-8 '" + Queue(AnsiString(WideString(kUid)) + "_State.ini").string() + "'");
  for (const char* text : {"toothkind=1", "DataSize=5000000123", "DataPos=4294967297", "FinishTime=2026-05-06 07:08:09",
                           "Start=TRUE", "PatientName=\xe5\xbc\xa0\xe4\xb8\x89"})  // UTF-8 of the name
    EXPECT_NE(state.find(text), std::string::npos) << text;

  // A record written before the stored marks existed reads as nothing stored.
  job.FilesStored.clear();
  job.Save();
  LUpQueueData older;
  older.LoadDataFromIni(kUid);
  // The marks are filled up to one zero for each file, so the list stays parallel to Files even
  // when the record has none.
  EXPECT_EQ(older.FilesStored, std::vector<uint8_t>(3, 0));

  // The job still holds its finish time, but the state file names one only while Finish is set.
  job.Finish = false;
  job.SaveState();
  LUpQueueData unfinished;
  unfinished.LoadState(kUid);
  EXPECT_TRUE(unfinished.FinishTime.IsEmpty());
  EXPECT_EQ(Shell("iconv -f UTF-16LE -t UTF-8 '" + Queue(AnsiString(WideString(kUid)) + "_State.ini").string() + "'")
                .find("FinishTime"),
            std::string::npos);
}

TEST_F(UpQueueDataTest, TempLinesMergeBySeries) {
  struct Case {
    const char* name;
    const char16_t* modality;
    std::string lines;
    std::vector<WideString> files;
    std::vector<WideString> errors;
    size_t uids;
  };
  // In the first case no line is axial, so a CT job keeps both files; in the second there is an
  // axial series and the scout goes to Errors. In the third, files are grouped by series UID and
  // keep their arrival order within one: b1, a1, b2 becomes a1, b1, b2. A SOP seen twice lists
  // both files under one UID. In the last, the extra '|' makes six fields and the final line has
  // no line end, so only /f/2 is taken.
  const Case cases[] = {
      {"one series of any modality", u"CT", "s1|B|0|/f/1|10\r\ns2|B|0|/f/2|20\r\n", W({u"/f/1", u"/f/2"}), {}, 2},
      {"CT axial and scout", u"CT", "s1|2.2|1|/f/ax1|10\r\ns2|1.1|0|/f/scout|5\r\ns3|2.2|1|/f/ax2|10\r\n",
       W({u"/f/ax1", u"/f/ax2"}), W({u"/f/scout"}), 3},
      {"other modality by series uid", u"MR", "s1|b|0|/f/b1|1\r\ns2|a|0|/f/a1|1\r\ns3|b|0|/f/b2|1\r\n",
       W({u"/f/a1", u"/f/b1", u"/f/b2"}), {}, 3},
      {"two lines of one SOP", u"MR", "s1|a|0|/f/1|1\r\ns1|a|0|/f/1b|1\r\n", W({u"/f/1", u"/f/1b"}), {}, 1},
      {"a '|' in a path and a torn last line", u"MR", "s1|a|0|/f/x|y|1\r\ns2|a|0|/f/2|1\r\ns3|a|0|/f/3|1",
       W({u"/f/2"}), {}, 1},
  };
  for (const Case& c : cases) {
    // The records of the case before are removed, so that nothing of them can reach this case's
    // result.
    LUpQueueData::DeleteIniFiles(kUid);
    TempFolder::WriteBytes(Queue(AnsiString(WideString(kUid)) + "_temp.txt"), c.lines);
    LUpQueueData job;
    job.StudyInstanceUID = kUid;
    job.Modality = c.modality;
    job.Save();
    EXPECT_EQ(job.Files, c.files) << c.name;
    EXPECT_EQ(job.Errors, c.errors) << c.name;
    EXPECT_EQ(job.SopUIDs.size(), c.uids) << c.name;
    EXPECT_EQ(job.FileSize, static_cast<int32_t>(c.files.size())) << c.name;
    // The temp file goes even when some of its lines were refused: they are not held over for a
    // later Save.
    EXPECT_FALSE(std::filesystem::exists(Queue(AnsiString(WideString(kUid)) + "_temp.txt"))) << c.name;
  }
}

TEST_F(UpQueueDataTest, ALeftOverTempFileIsKnownAfterRestartAndMergedAtTheNextSave) {
  {
    // This job goes out of scope with two lines not yet merged, the state a run leaves when it
    // ends between an object's arrival and the next Save.
    LUpQueueData job;
    job.StudyInstanceUID = kUid;
    job.Modality = u"CR";
    job.SaveTemp("se", "sop-1", false, "/f/1", 100);
    job.Save();
    job.SaveTemp("se", "sop-2", false, "/f/2", 200);
    job.SaveTemp("se", "sop-3", false, "/f/3", 300);
  }
  LUpQueueData job;
  job.LoadDataFromIni(kUid);
  // The load takes the UIDs of the waiting lines, so an object that comes again is recognised, but
  // the files themselves join the list only at the next Save.
  EXPECT_EQ(job.SopUIDs.size(), 3u);
  EXPECT_EQ(job.Files, W({u"/f/1"}));
  job.Save();
  EXPECT_EQ(job.Files, W({u"/f/1", u"/f/2", u"/f/3"}));
  EXPECT_EQ(job.DataSize, 600u);
  EXPECT_EQ(job.Modality, u"CR");
}

// A CT study's scout is set aside, so the record holds more SOP Instance UIDs than files: after a
// restart every one of them is known, and a line naming a file the job lists already (an object
// that came again) does not list it twice.
TEST_F(UpQueueDataTest, AfterARestartEveryObjectIsKnownAndEachFileListedOnce) {
  {
    LUpQueueData job;
    job.StudyInstanceUID = kUid;
    job.Modality = u"CT";
    job.SaveTemp("9.2", "2.1", true, "/f/a1", 10);
    job.SaveTemp("9.2", "2.2", true, "/f/a2", 10);
    job.SaveTemp("9.1", "1.1", false, "/f/scout", 5);
    job.Save();
    ASSERT_EQ(job.Files, W({u"/f/a1", u"/f/a2"}));
  }
  LUpQueueData job;
  job.LoadDataFromIni(kUid);
  EXPECT_EQ(job.SopUIDs.size(), 3u);
  EXPECT_TRUE(job.SopUIDs.count(u"2.2"));
  // Both objects arrive again after the restart, one from the file list and one from Errors.
  // Neither list may grow.
  job.SaveTemp("9.2", "2.2", true, "/f/a2", 10);
  job.SaveTemp("9.1", "1.1", false, "/f/scout", 5);
  job.Save();
  EXPECT_EQ(job.Files, W({u"/f/a1", u"/f/a2"}));
  EXPECT_EQ(job.Errors, W({u"/f/scout"}));
  // Two slices of 10 bytes: the scout's 5 do not count, nor does the repeated line.
  EXPECT_EQ(job.DataSize, 20u);
}

TEST_F(UpQueueDataTest, AFailedSaveKeepsTheTempFileAndMergesItOnce) {
  LUpQueueData job;
  job.StudyInstanceUID = kUid;
  job.SaveTemp("se", "sop-1", false, "/f/1", 1);
  // A folder where the record file belongs makes its write fail.
  std::filesystem::create_directories(Queue(AnsiString(WideString(kUid)) + "_data.ini/x"));
  job.Save();
  // The temp file is the only place on the disk that names the object until the record is written,
  // so a failed write must leave it alone.
  EXPECT_TRUE(std::filesystem::exists(Queue(AnsiString(WideString(kUid)) + "_temp.txt")));
  std::filesystem::remove_all(Queue(AnsiString(WideString(kUid)) + "_data.ini"));
  // The same line is read a second time here, and whatever the failed Save already took into
  // memory must not make the file appear twice.
  job.Save();
  EXPECT_EQ(job.Files, W({u"/f/1"}));
  EXPECT_FALSE(std::filesystem::exists(Queue(AnsiString(WideString(kUid)) + "_temp.txt")));
}

TEST_F(UpQueueDataTest, AnAccountWrittenWithItsSecretsLoadsExactly) {
  // The account's values are enciphered with the study's UID as the key, so the test has to build
  // its cipher from the same UID that the load is given.
  const LCipherKey cipher{AnsiString(WideString(kUid))};
  LIniFileConfig ini;
  ini.WriteString(u"info", u"StudyInstanceUID", kUid);
  const std::pair<const char16_t*, const char*> values[] = {
      {u"Domain", "oss-cn.example.invalid"}, {u"Bucket", "bucket-7"}, {u"AccessKey", "LTAI5tKey"},
      {u"AccessSecret", "s3cr3t/+=="},       {u"ObjType", "OSS"}};
  // Save leaves the two secrets blank, but a record that does carry them must still load with
  // every character intact, hence the '/', '+' and '=' in the secret.
  for (const auto& [key, value] : values) ini.WriteString(u"oss", key, WideString(cipher.StringEncrypt(value)));
  ini.SaveToFile(QueueWide(AnsiString(WideString(kUid)) + "_data.ini"));
  LUpQueueData job;
  job.LoadDataFromIni(kUid);
  EXPECT_EQ(job.OSSParam.Domain, u"oss-cn.example.invalid");
  EXPECT_EQ(job.OSSParam.Bucket, u"bucket-7");
  EXPECT_EQ(job.OSSParam.AccessKey, u"LTAI5tKey");
  EXPECT_EQ(job.OSSParam.AccessSecret, u"s3cr3t/+==");
  EXPECT_EQ(job.OSSParam.ObjType, u"OSS");
}

// Save runs on the view's thread and never asks for the account (in CBCT mode that is a request to
// the work server); the queue's fill, as it starts the job, refills a missing value.
TEST_F(UpQueueDataTest, AMissingAccountValueIsRefilledByTheQueuesFillNotBySave) {
  LUpQueueData job;
  job.StudyInstanceUID = kUid;
  // Only the key and the secret are missing, yet the fill below replaces bucket, domain and type
  // too. A key is of use only with the account it belongs to, so the values are not mixed.
  job.OSSParam = {u"", u"", u"old-bucket", u"old.domain", u"AWSS3", u""};
  job.Save();
  EXPECT_EQ(job.OSSParam.Bucket, u"old-bucket");
  EXPECT_TRUE(job.OSSParam.AccessKey.empty());
  job.FillAccount();
  EXPECT_EQ(job.OSSParam.AccessKey, u"server-key");
  EXPECT_EQ(job.OSSParam.AccessSecret, u"server-secret");
  EXPECT_EQ(job.OSSParam.Bucket, u"ct-bucket");
  EXPECT_EQ(job.OSSParam.Domain, u"oss.example.invalid");
  EXPECT_EQ(job.OSSParam.ObjType, u"OSS");
}

TEST_F(UpQueueDataTest, HostileOrEmptyUidsStayInTheQueueFolder) {
  // A '/' in the UID becomes '_' in the file name: "../../x" is kept as ".._.._x_data.ini". The
  // load maps the UID in the same way and so finds the record again.
  for (const char16_t* uid : {u"../../x", u"1.2/3"}) {
    LUpQueueData job;
    job.StudyInstanceUID = uid;
    job.SaveTemp("se", "sop", false, "/f/1", 1);
    job.Save();
    LUpQueueData back;
    back.LoadDataFromIni(uid);
    EXPECT_EQ(back.Files, W({u"/f/1"}));
  }
  std::set<std::string> outside;
  // Walks everything below the test's root. Only the queue folder itself and entries directly
  // inside it are allowed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Root()))
    if (entry.path() != folder_.Path("queue") && entry.path().parent_path() != folder_.Path("queue"))
      outside.insert(entry.path().string());
  // The message is built only when the check fails, so begin() is not dereferenced on an empty
  // set.
  EXPECT_TRUE(outside.empty()) << *outside.begin();
  EXPECT_TRUE(std::filesystem::exists(Queue(".._.._x_data.ini")));
  EXPECT_TRUE(std::filesystem::exists(Queue("1.2_3_State.ini")));

  CapturingLogSink log;
  // Without a UID there is no name for the record files, so each of the three calls has to say so
  // in the log under its own tag.
  LUpQueueData empty;
  empty.Save();
  empty.SaveTemp("se", "sop", false, "/f", 1);
  empty.LoadDataFromIni(u"");
  for (const char16_t* tag : {u"LUpQueueData::Save", u"LUpQueueData::SaveTemp", u"LUpQueueData::LoadDataFromIni"}) {
    bool found = false;
    for (const auto& r : log.Records()) found |= r.tag == tag && r.text == u"StudyInstanceUID == NULL";
    EXPECT_TRUE(found) << AnsiString(WideString(tag));
  }
}

TEST_F(UpQueueDataTest, DeleteFilesRemovesTheListsAndTheIniFilesButNotTheTempFile) {
  const auto file = Queue("dicom/a.dcm");
  std::filesystem::create_directories(file.parent_path());
  TempFolder::WriteBytes(file, "x");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);  // read-only goes too
  LUpQueueData job;
  job.StudyInstanceUID = kUid;
  job.Save();
  // Added after the Save, so the deletion has to work from the list in memory, not from the
  // record.
  job.Files.push_back(QueueWide("dicom/a.dcm"));
  job.SaveTemp("se", "sop", false, "/f", 1);
  job.DeleteFiles();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(Queue(AnsiString(WideString(kUid)) + "_data.ini")));
  EXPECT_FALSE(std::filesystem::exists(Queue(AnsiString(WideString(kUid)) + "_State.ini")));
  // The waiting line names an object that came after the last Save and is in no record, so
  // deleting the job's files leaves it.
  EXPECT_TRUE(std::filesystem::exists(Queue(AnsiString(WideString(kUid)) + "_temp.txt")));
}

TEST_F(UpQueueDataTest, ProgressIsZeroWithoutData) {
  LUpQueueData job;
  job.StudyInstanceUID = kUid;
  // DataSize is still 0, so computing 5 * 100 / 0 would give an infinite progress; the load has to
  // give 0 instead.
  job.DataPos = 5;
  job.SaveState();
  LUpQueueData back;
  back.LoadState(kUid);
  EXPECT_EQ(back.Progress, 0.0f);
}

// A child appends objects and saves in a loop; the parent kills it at random moments. Every reload
// must parse and know every object the child acknowledged before it died.
TEST_F(UpQueueDataTest, KilledWritersNeverLoseAcknowledgedObjects) {
  // The fixed seed makes the delays the same in every run, although where in the child's work a
  // kill lands still depends on the scheduling.
  std::mt19937 random(20261214);
  std::set<std::string> acknowledged;
  int next = 0;
  for (int round = 0; round < 200; ++round) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      // The child loops until it is killed, so this local sink lives as long as it is in use.
      struct Silent : LLogSink {
        void Write(int32_t, const WideString&, const WideString&) override {}
      } silent;
      SetLogSink(&silent);
      LUpQueueData job;
      // Each child carries on from what the killed one left, so damage from one round would also
      // show in the later ones. In the first round there is nothing to load, hence the UID set by
      // hand.
      job.LoadDataFromIni(kUid);
      job.StudyInstanceUID = kUid;
      for (int i = next;; ++i) {
        const std::string sop = "1.2.3." + std::to_string(i);
        // The order matters: the acknowledgement is written only after SaveTemp has returned, so a
        // UID the parent reads must already be in the temp file.
        job.SaveTemp("1.2.9", sop.c_str(), true, ("/f/" + sop).c_str(), 1000);
        // Saving at every seventh object lets a kill fall within a merge as well as within an
        // append.
        if (i % 7 == 0) job.Save();
        const std::string line = sop + "\n";
        // _exit ends the child at once, without going back into the test framework or running the
        // exit handlers it inherited from the parent.
        if (write(pipeEnds[1], line.data(), line.size()) < 0) _exit(1);
      }
    }
    // The parent has to close its copy of the write end. With it open, the last read loop would
    // never see the end of the pipe and would wait for ever.
    close(pipeEnds[1]);
    // The kill falls at a random moment after the child's first acknowledgement, however slow the
    // machine: every round then counts, and the rounds decide how much is tried, not the speed.
    std::string acks;
    char buffer[4096];
    pollfd ready{pipeEnds[0], POLLIN, 0};
    // Reads until one whole line is in, waiting at most 30 seconds for each piece.
    while (acks.find('\n') == std::string::npos && poll(&ready, 1, 30000) > 0) {
      const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      acks.append(buffer, n);
    }
    ASSERT_NE(acks.find('\n'), std::string::npos) << "round " << round << ": the child acknowledged nothing in 30 s";
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The kill does not empty the pipe: what the child wrote before it died is still there and
    // counts as acknowledged. The loop ends at end of file, since no write end is open any more.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) acks.append(buffer, n);
    close(pipeEnds[0]);
    // Only whole lines are taken. A UID cut short has no '\n' after it and is not held against the
    // record.
    for (size_t start = 0, stop; (stop = acks.find('\n', start)) != std::string::npos; start = stop + 1) {
      acknowledged.insert(acks.substr(start, stop - start));
      ++next;
    }
    // The reload is checked before anything is saved, and against the UIDs of all rounds so far,
    // so a merge that drops older objects fails too.
    LUpQueueData reload;
    reload.LoadDataFromIni(kUid);
    for (const std::string& sop : acknowledged)
      ASSERT_TRUE(reload.SopUIDs.count(WideString(sop.c_str()))) << "round " << round << ": " << sop;
    // For example, 40 acknowledgements in the first round make next 40 and then 1040, so the
    // second child's numbers cannot meet one left over from the first.
    next += 1000;  // the child may have written objects it did not acknowledge
  }
  LUpQueueData last;
  last.LoadDataFromIni(kUid);
  // The reloads above checked only the UIDs. This Save merges the lines still waiting, after which
  // each acknowledged object must have its file in the list.
  last.Save();
  std::set<WideString> files(last.Files.begin(), last.Files.end());
  for (const std::string& sop : acknowledged) EXPECT_TRUE(files.count(WideString(("/f/" + sop).c_str()))) << sop;
  EXPECT_GE(acknowledged.size(), 200u) << "every round acknowledged at least one object";
}

// A study received before a login waits out its quiet period after it: the login changes the
// queue folder, and the job must still save into (and delete from) the folder its records are in.
TEST_F(UpQueueDataTest, AJobKeepsTheFolderItBeganInAcrossALogin) {
  LUpQueueData job;
  job.StudyInstanceUID = kUid;
  // The first line written ties the job to the queue folder of that moment.
  job.SaveTemp("1.2.9", "1.2.3.1", true, "/f/1.2.3.1", 10);
  std::filesystem::create_directories(folder_.Path("account"));
  const WideString account = folder_.Wide("account") + u"/";
  SetQueueSources([account] { return account; }, [] { return std::make_shared<LOSSParam>(); });
  job.Save();
  EXPECT_EQ(job.QueueFolder, QueueWide(""));
  EXPECT_EQ(job.Files, std::vector<WideString>{u"/f/1.2.3.1"});
  EXPECT_TRUE(std::filesystem::is_empty(folder_.Path("account"))) << "nothing in the new account's folder";
  LUpQueueData reloaded;
  // The queue source now names the new account's folder, so a fresh job has to be told where the
  // record is before it loads.
  reloaded.QueueFolder = QueueWide("");
  reloaded.LoadDataFromIni(kUid);
  EXPECT_EQ(reloaded.Files, job.Files);
  job.DeleteFiles();
  for (const char* suffix : {"_data.ini", "_State.ini"})
    EXPECT_FALSE(std::filesystem::exists(Queue(std::string(WideString(kUid).ToUtf8().c_str()) + suffix))) << suffix;
}

TEST_F(UpQueueDataTest, RemovalFailuresAreRecordedOnce) {
  const std::filesystem::path list = Queue("delete.ini");
  // A file that is already gone counts as deleted and leaves no entry, so the list is not even
  // created.
  EXPECT_TRUE(DeleteTempFile(QueueWide("missing.dcm")));
  EXPECT_FALSE(std::filesystem::exists(list));

  // Tests run as root: a folder with content is what cannot be deleted.
  const auto stuck = [this](const std::string& name) {
    std::filesystem::create_directories(Queue(name + "/inner"));
    return QueueWide(name);
  };
  const WideString held = stuck("held");
  // Three failures of one path must leave one entry, since the path is the key.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(DeleteTempFile(held));
  std::vector<std::thread> threads;
  // Eight threads add a path each to the same list file. If two of them read and rewrote it at
  // once, an entry would be lost and the count below would fall short of 1 + 8 = 9.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { DeleteTempFile(stuck("held" + std::to_string(t))); });
  for (auto& thread : threads) thread.join();
  LIniFileConfig ini;
  ini.LoadFromFile(QueueWide("delete.ini"));
  LStringList keys;
  ini.ReadSection(u"delete", keys);
  EXPECT_EQ(keys.Count(), 9u);
  // The entry's value is empty. The default "?" tells an empty value from a missing key.
  EXPECT_EQ(ini.ReadString(u"delete", held, u"?"), u"");

  const auto source = Queue("dicom/x.dcm");
  std::filesystem::create_directories(source.parent_path());
  TempFolder::WriteBytes(source, "new");
  EXPECT_TRUE(MoveErrorFile(QueueWide("dicom/x.dcm")));
  EXPECT_EQ(TempFolder::ReadBytes(Queue("error/x.dcm")), "new");
  TempFolder::WriteBytes(source, "second");
  // The name is taken in the error folder, so the move is refused and both files stay as they are:
  // the earlier one there, the new one at its source.
  EXPECT_FALSE(MoveErrorFile(QueueWide("dicom/x.dcm")));
  EXPECT_EQ(TempFolder::ReadBytes(Queue("error/x.dcm")), "new") << "never replaced";
  EXPECT_TRUE(std::filesystem::exists(source));
  ini.LoadFromFile(QueueWide("delete.ini"));
  EXPECT_EQ(ini.ReadString(u"error", QueueWide("dicom/x.dcm"), u"?"), u"");
}

// A finished job saved as the queue saves one, its record files' paths.
std::pair<WideString, WideString> SaveFinishedJob(const std::vector<WideString>& files) {
  LUpQueueData job;
  job.StudyInstanceUID = kUid;
  job.PatientName = u"张三";
  job.Files = files;
  job.FileSizes.assign(files.size(), 10);
  // With every file marked as uploaded, a load that asks for the lists only when needed can put
  // them off.
  job.FilesUpState.assign(files.size(), 1);
  job.state = LUpQueueData::kFinished;
  job.Finish = true;
  job.FinishTime = LDateTime::Now();
  job.Save();
  return {LUpQueueData::RecordPath(kUid, u"_data.ini", u"test"), LUpQueueData::RecordPath(kUid, u"_State.ini", u"test")};
}

// A finished job's marks are looked at in passing when the list is read back: one naming an index
// far past the record's files (nine digits, as a damaged or forged line may) costs no more than its
// line, the job's row still waits without its lists, and the log names the record.
TEST_F(UpQueueDataTest, AMarkFarPastTheFilesCostsOnlyItsLine) {
  const std::vector<WideString> files = W({u"/d/a.dcm", u"/d/b.dcm", u"/d/c.dcm"});
  const WideString data = SaveFinishedJob(files).first;
  {
    // The mark is added through the ini class, so the rest of the record stays well formed and
    // this one line is all that is wrong with it.
    LIniFileConfig ini(data);
    ini.WriteBool(u"FilesUpState", u"999999999", true);
    ini.Save();
  }
  CapturingLogSink log;
  const int64_t before = ResidentMb();
  ASSERT_TRUE(ResetPeakRss());
  LUpQueueData job;
  job.LoadDataFromIni(kUid, LUpQueueData::Lists::kWhenNeeded);
  // A list grown to index 999999999 would take about 950 MB even at one byte a mark, far above
  // this limit. The peak is measured because memory freed again before the load returns would not
  // show otherwise.
  EXPECT_LT(PeakSinceResetMb() - before, 64) << "MB held to read the marks";
  EXPECT_TRUE(job.ListsDeferred()) << "every file it lists is marked";
  // One entry at level 2 that names the record's path.
  EXPECT_EQ(log.CountAt(2, data), 1u);
  job.LoadLists();
  EXPECT_EQ(job.Files, files) << "read when needed";
  EXPECT_EQ(job.FilesUpState, std::vector<uint8_t>(3, 1));
}

// A record file damaged on the disk is read as far as it goes, and the log names it with what was
// done: a state file or a job record that no longer names its study (binary, NUL bytes), a count
// far past the lines its record holds.
TEST_F(UpQueueDataTest, ADamagedRecordFileIsNamedInTheLog) {
  const std::string nul(4096, '\0');
  struct Case {
    const char* name;
    bool stateFile;
    std::string bytes;
  };
  // "\x7f" and "ELF" are separate literals because a hex escape takes in every hex digit after it,
  // and 'E' is one. The last record claims 20000000 files but holds a single line.
  const std::vector<Case> cases = {
      {"NUL-filled state file", true, nul},
      {"binary state file", true, "\x7f" "ELF\x02\x01\x01" + nul},
      {"NUL-filled job record", false, nul},
      {"count past the job record's lines", false,
       "[info]\r\nStudyInstanceUID=" + std::string(WideString(kUid).ToUtf8().c_str()) +
           "\r\nsize=20000000\r\n[Files]\r\n0=/d/a.dcm\r\n[FilesUpState]\r\n0=TRUE\r\n"},
  };
  for (const Case& c : cases) {
    for (const LUpQueueData::Lists lists : {LUpQueueData::Lists::kRead, LUpQueueData::Lists::kWhenNeeded}) {
      SCOPED_TRACE(std::string(c.name) + (lists == LUpQueueData::Lists::kRead ? ", read whole" : ", lists when needed"));
      // Fresh records for each pass, so the damage of the pass before is gone and only one of the
      // two files is bad.
      const auto [data, state] = SaveFinishedJob(W({u"/d/a.dcm"}));
      const WideString damaged = c.stateFile ? state : data;
      TempFolder::WriteBytes(std::filesystem::path(damaged.ToUtf8().c_str()), c.bytes);
      CapturingLogSink log;
      LUpQueueData job;
      job.LoadDataFromIni(kUid, lists);
      EXPECT_EQ(log.CountAt(2, damaged), 1u);
      // The UID the caller asked for stays, even when the record's own is unreadable.
      EXPECT_EQ(job.StudyInstanceUID, kUid);
      job.LoadLists();
      // No more than the one file that was saved: a damaged job record may give none, but a false
      // count must not add empty entries.
      EXPECT_LE(job.Files.size(), 1u);
    }
  }
}

// A job whose every object was set aside has nothing to store: it is not tried again, nor is one
// with a stored object beside a set-aside one (a try would only fail it again). A gone object is no
// reason to try again unless another one that is there waits for the store; an empty one is, since
// the try sets it aside and names it. The row names the damaged and the gone files.
TEST(UpQueueDataRetry, AJobIsTriedAgainWhileAnObjectThatIsThereIsNotStored) {
  const std::filesystem::path here = std::filesystem::temp_directory_path() / "UpQueueDataRetry-here.dcm";
  { std::ofstream empty(here); }
  LUpQueueData job;
  job.Files = {u"/nonexistent/a.dcm", u"/nonexistent/b.dcm"};
  job.FilesStored = {LUpQueueData::kSetAside, LUpQueueData::kSetAside};
  EXPECT_FALSE(job.WorthAnotherTry());
  job.FilesStored = {LUpQueueData::kStored, LUpQueueData::kSetAside};
  EXPECT_FALSE(job.WorthAnotherTry()) << "only the set-aside object is not stored";
  EXPECT_EQ(job.DamagedFiles(), (std::vector<WideString>{u"/nonexistent/b.dcm"}));
  // With everything stored the files are not needed any more, so it does not matter that neither
  // path exists.
  job.FilesStored = {LUpQueueData::kStored, LUpQueueData::kStored};
  EXPECT_TRUE(job.WorthAnotherTry()) << "the study is left to register or report";
  job.FilesStored = {0, LUpQueueData::kSetAside};
  EXPECT_FALSE(job.WorthAnotherTry()) << "a file to store is missing";
  EXPECT_EQ(job.MissingFiles(), (std::vector<WideString>{u"/nonexistent/a.dcm"}));
  // One file gone, one present but empty, one stored. The gone one alone would stop a try; the
  // empty one is there and allows it.
  job.Files = {u"/nonexistent/a.dcm", FromOsPath(here.string()), u"/nonexistent/c.dcm"};
  job.FilesStored = {0, 0, LUpQueueData::kStored};
  EXPECT_TRUE(job.WorthAnotherTry()) << "an empty file is set aside and named by the try";
  EXPECT_EQ(job.MissingFiles(), (std::vector<WideString>{u"/nonexistent/a.dcm"})) << "an empty one is not gone";
  { std::ofstream(here) << "object"; }
  EXPECT_TRUE(job.WorthAnotherTry()) << "the object that is there is stored, whatever else is gone";
  EXPECT_EQ(MissingFilesText({u"/x/a.dcm", u"/x/b.dcm"}), u"文件不存在：a.dcm，b.dcm");
  EXPECT_EQ(UnstoredFilesText({u"/x/c.dcm"}, {}), u"文件已损坏：c.dcm");
  EXPECT_EQ(UnstoredFilesText({u"/x/c.dcm", u"/x/d.dcm"}, {u"/x/a.dcm"}), u"文件已损坏：c.dcm，d.dcm；文件不存在：a.dcm");
  const std::vector<WideString> many(LUpQueueData::kWorkers * 5, u"/x/a.dcm");
  const WideString text = MissingFilesText(many);
  // The 25 is kWorkers * 5 written out, so this text has to change together with that constant.
  const WideString end = u"，等25个文件";
  EXPECT_EQ(text.substr(text.size() - end.size()), std::u16string(end)) << "the first ones named, then the count";
  // Twenty names of five characters, each with a one-character separator except the last: 20 * 6 -
  // 1 = 119 between the heading and the closing count.
  EXPECT_EQ(text.size(), WideString(kMissingFileText).size() + 20 * 6 - 1 + end.size());
  std::filesystem::remove(here);
}

}  // namespace

// The study's account goes with its record, read back whole, enciphered like its store account and
// without any password; a record written before records named one reads as none.
TEST_F(UpQueueDataTest, TheStudysAccountIsKeptEncipheredAndWithoutItsPasswords) {
  LAccountInfo account;
  account.isSaas = true;
  account.username = u"13900000000";
  account.name = u"王医生";
  account.GUID = u"guid-7";
  account.chainid = u"chain-7";
  account.clinicid = u"clinic-7";
  account.clinicname = u"阳光口腔诊所";
  account.dentalid = u"dental-7";
  account.doctorid = u"doctor-7";
  account.doctormobile = u"13700000000";
  account.doctorname = u"王医生";
  account.accounttype = 4;
  LUpQueueData job;
  job.StudyInstanceUID = kUid;
  // Copied before the passwords are set, so account stays the expected value and the passwords
  // exist only in the job.
  job.Account = account;
  job.Account.password = u"mobile-secret";
  job.Account.saaspassword = u"clinic-secret";
  job.Save();
  std::string text = TempFolder::ReadBytes(Queue(AnsiString(WideString(kUid)) + "_data.ini"));
  std::erase(text, '\0');  // the record is UTF-16: its ASCII letters, read as they are
  ASSERT_NE(text.find("[account]"), std::string::npos);
  // Both passwords contain "secret", so that one word covers the two. The other three would be
  // readable if the account were written in clear.
  for (const char* clear : {"secret", "doctor-7", "clinic-7", "13700000000"})
    EXPECT_EQ(text.find(clear), std::string::npos) << clear;
  LUpQueueData back;
  back.LoadDataFromIni(kUid);
  EXPECT_EQ(back.Account.isSaas, account.isSaas);
  for (WideString LAccountInfo::*field : {&LAccountInfo::username, &LAccountInfo::name, &LAccountInfo::GUID,
                                          &LAccountInfo::chainid, &LAccountInfo::clinicid, &LAccountInfo::clinicname,
                                          &LAccountInfo::dentalid, &LAccountInfo::doctorid,
                                          &LAccountInfo::doctormobile, &LAccountInfo::doctorname})
    EXPECT_EQ(back.Account.*field, account.*field);
  EXPECT_EQ(back.Account.accounttype, 4);
  EXPECT_TRUE(back.Account.password.empty());
  EXPECT_TRUE(back.Account.saaspassword.empty());

  // This job is saved without an account, and its reload must give an empty folder key, not one
  // left by another study.
  LUpQueueData older;
  older.StudyInstanceUID = u"1.2.3.older";
  older.Save();
  LUpQueueData read;
  read.LoadDataFromIni(u"1.2.3.older");
  EXPECT_TRUE(read.Account.FolderKey().empty());
}
