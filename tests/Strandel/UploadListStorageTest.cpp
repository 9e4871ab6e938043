// The intake of received objects without a network: the SCP's end event with a stand-in analysis,
// and command 3510 on jobs in every state. The Storage SCP and DCMTK's storescu drive the same
// code in peer_intake.sh.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <thread>

#include "CapturingLogSink.h"
#include "DicomNet/NotifiedConnection.h"
#include "IdleForwarder.h"
#include "IntakeList.h"
#include "PeakRss.h"
#include "Strandel/DicomStorageSCU.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SocketParams.h"
#include "UpQueueDataFixture.h"

namespace fs = std::filesystem;

namespace {

// A received stream that tells when it was deleted.
class CountedStream : public LMemoryStream {
 public:
  explicit CountedStream(int* deleted) : deleted_(deleted) { Write(AnsiString("object bytes")); }
  ~CountedStream() override { ++*deleted_; }

 private:
  int* deleted_;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class UploadListStorageTest : public UpQueueDataTest {
 protected:
  void SetUp() override {
    UpQueueDataTest::SetUp();
    fs::create_directories(folder_.Path("dicom"));
    list_ = std::make_unique<IntakeList>(folder_.Wide("queue") + u"/", folder_.Wide("dicom") + u"/");
  }
  void TearDown() override {
    list_.reset();
    UpQueueDataTest::TearDown();
  }

  // A 3510 message as the end event posts it.
  static void Received(LJSON& message, const std::string& study, const std::string& series, const std::string& sop,
                       int32_t size = 1000) {
    message["command"].SetInt(3510);
    message["file"].SetString(WideString(("/dicom/" + sop + ".dcm").c_str()));
    message["UploadMode"].SetInt(1);
    message["StudyUID"].SetString(WideString(study.c_str()));
    message["SeriesUID"].SetString(WideString(series.c_str()));
    message["SopUID"].SetString(WideString(sop.c_str()));
    message["Modality"].SetString(WideString(u"CT"));
    message["isAXIAL"].SetBool(true);
    message["fileSize"].SetInt(size);
  }
  void Store(const std::string& study, const std::string& series, const std::string& sop, const std::string& file = "") {
    LJSON message, reply;
    Received(message, study, series, sop);
    if (!file.empty()) message["file"].SetString(folder_.Wide(file));
    EXPECT_TRUE(list_->DicomStorage(message, reply));
    EXPECT_TRUE(reply.IsNULL());
  }
  // A job of the study saved with two uploaded files, listed in the given state.
  LUpQueueData* Listed(const std::string& study, int32_t state) {
    for (int i = 0; i < 2; ++i) Store(study, "series", study + ".sop" + std::to_string(i));
    LUpQueueData* job = list_->Entry(WideString(study.c_str()));
    job->state = state;
    job->Save();
    job->FilesUpState.assign(job->Files.size(), 1);
    job->Save();
    return job;
  }

  std::unique_ptr<IntakeList> list_;
};

TEST_F(UploadListStorageTest, ANewStudyBecomesAReceivingJobWithItsRecordFiles) {
  LJSON message, reply;
  Received(message, "1.2.3", "1.2.3.4", "1.2.3.4.5", 1234);
  message["Manufacturer"].SetString(WideString(u"Maker"));
  message["BodyPart"].SetString(WideString(u"FDI 51"));
  message["PatientName"].SetString(WideString(u"张三"));
  message["PatientSex"].SetString(WideString(u"F"));
  message["PatientAge"].SetString(WideString(u"030Y"));
  message["PatientID"].SetString(WideString(u"P-1"));
  message["AccessionNumber"].SetString(WideString(u"A-1"));
  message["BirthDate"].SetString(WideString(u"1990-01-02"));
  message["StudyDatetime"].SetString(WideString(u"2026-12-14 10:11:12"));
  ASSERT_TRUE(list_->DicomStorage(message, reply));

  ASSERT_EQ(list_->entries.size(), 1u);
  LUpQueueData* job = list_->Entry(u"1.2.3");
  ASSERT_EQ(job, list_->entries[0]);
  EXPECT_EQ(job->state.load(), LUpQueueData::kReceiving);
  EXPECT_EQ(job->Mode, 1);
  EXPECT_TRUE(job->AutoDeleteFile);
  EXPECT_EQ(job->UploadMode, 1);
  EXPECT_EQ(job->StudyUID, u"1.2.3");
  EXPECT_EQ(job->SeriesUID, u"1.2.3.4");
  EXPECT_EQ(job->Modality, u"CT");
  EXPECT_EQ(job->Manufacturer, u"Maker");
  EXPECT_EQ(job->PatientName, u"张三");
  EXPECT_EQ(job->PatientAge, u"030Y");
  EXPECT_EQ(job->AccessionNumber, u"A-1");
  EXPECT_EQ(job->BirthDate, u"1990-01-02 00:00:00");
  EXPECT_EQ(job->StudyDatetime, u"2026-12-14 10:11:12");
  EXPECT_EQ(job->Toothkind, u"1");
  EXPECT_EQ(job->DataSize, 1234u);
  EXPECT_EQ(job->FileSize, 1);
  EXPECT_EQ(job->SopUIDs.at(u"1.2.3.4.5"), 0);
  EXPECT_EQ(job->IsCloudCT.load(), 0);

  EXPECT_TRUE(fs::exists(Queue("1.2.3_data.ini")));
  EXPECT_TRUE(fs::exists(Queue("1.2.3_State.ini")));
  EXPECT_EQ(ReadText(Queue("1.2.3_temp.txt")), "1.2.3.4.5|1.2.3.4|1|/dicom/1.2.3.4.5.dcm|1234\r\n");
  LIniFileConfig listFile;
  listFile.LoadFromFile(QueueWide("datalist.ini"));
  EXPECT_EQ(listFile.ReadString(u"list", u"0", u""), u"1.2.3");
  EXPECT_EQ(list_->MessageCommands(), (std::vector<int32_t>{321, 326}));
  EXPECT_NE(list_->Messages().back().find("\xE6\x94\xB6\xE5\x88\xB0\xE6\x96\xB0"), std::string::npos) << "the received-data note";

  // More objects of the study while it receives: no save of the record, no message.
  Store("1.2.3", "1.2.3.9", "1.2.3.9.1");
  EXPECT_EQ(job->FileSize, 2);
  EXPECT_EQ(job->DataSize, 2234u);
  EXPECT_EQ(job->SopUIDs.at(u"1.2.3.9.1"), 1);
  EXPECT_EQ(Count(ReadText(Queue("1.2.3_temp.txt")), "\r\n"), 2);
  EXPECT_EQ(list_->Messages().size(), 2u);
  EXPECT_EQ(list_->entries.size(), 1u);
}

TEST_F(UploadListStorageTest, CloudMarkAndDatesFollowTheMessage) {
  struct Case {
    int32_t mode;
    const char16_t* flag;
    const char16_t* birth;
    int32_t cloud;
    const char16_t* wantBirth;
  } cases[] = {
      {1, u"KORVAL Software Cloud Ver2.0", u"", 1, u""},
      {2, u"KORVAL Software Cloud Ver2.0", u"1990-01-02 03:04:05", 0, u"1990-01-02 03:04:05"},
      {1, u"KORVAL Software Cloud Ver2.0 ", u"not a date", 0, u""},
      {0, u"", u"1990-13-40", 0, u""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string study = "9.9." + std::to_string(n++);
    LJSON message, reply;
    Received(message, study, "s", study + ".1");
    message["UploadMode"].SetInt(c.mode);
    message["CloudFlag"].SetString(WideString(c.flag));
    message["BirthDate"].SetString(WideString(c.birth));
    list_->DicomStorage(message, reply);
    LUpQueueData* job = list_->Entry(WideString(study.c_str()));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->IsCloudCT.load(), c.cloud) << study;
    EXPECT_EQ(job->UploadMode, c.mode) << study;
    EXPECT_EQ(job->BirthDate, c.wantBirth) << study;
  }
}

TEST_F(UploadListStorageTest, RepeatsOnlyCountAndAreLoggedEveryTwentiethTime) {
  CapturingLogSink log;
  Store("1.5", "s", "1.5.1");
  for (int i = 0; i < 41; ++i) Store("1.5", "s", "1.5.1");
  LUpQueueData* job = list_->Entry(u"1.5");
  EXPECT_EQ(job->RepeatCount, 41);
  EXPECT_EQ(job->FileSize, 1);
  EXPECT_EQ(job->SopUIDs.size(), 1u);
  EXPECT_EQ(Count(ReadText(Queue("1.5_temp.txt")), "\r\n"), 1);
  int logged = 0;
  for (const auto& record : log.Records())
    if (record.tag == u"LUploadList::DicomStorage" && record.text == u"FileExists:/dicom/1.5.1.dcm") {
      EXPECT_EQ(record.level, 1);
      ++logged;
    }
  EXPECT_EQ(logged, 3) << "the 1st, 21st and 41st repeat";
  EXPECT_EQ(list_->Messages().size(), 2u) << "only the new study's 321 and 326";
}

TEST_F(UploadListStorageTest, ARepeatOfAFinishedJobIsDeletedAndOfAnyOtherKept) {
  struct Case {
    int32_t state;
    bool kept;
  } cases[] = {{LUpQueueData::kFinished, false}, {LUpQueueData::kFailed, true}, {LUpQueueData::kWaiting, true},
               {LUpQueueData::kUploading, true}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string study = "2." + std::to_string(n++);
    // Objects the intake stored in the queue's folders, the only place the queue deletes in; the
    // repeat comes under the name the intake gives it, the listed object's.
    fs::create_directories(Queue("dicom"));
    const std::string copy = "queue/dicom/" + study + ".sop1.dcm";
    for (const std::string sop : {".sop0", ".sop1"}) {
      TempFolder::WriteBytes(folder_.Path("queue/dicom/" + study + sop + ".dcm"), "first");
      Store(study, "series", study + sop, "queue/dicom/" + study + sop + ".dcm");
    }
    LUpQueueData* job = list_->Entry(WideString(study.c_str()));
    job->state = c.state;
    job->Save();
    job->FilesUpState.assign(job->Files.size(), 1);
    job->Save();
    // An upload in parts kept for the object stays (the next try checks its parts against the
    // new copy), and the job counts the replacement, for a worker sending the old copy.
    int32_t replaced = -1;
    for (size_t i = 0; i < job->Files.size(); ++i)
      if (job->Files[i].ends_with(u".sop1.dcm")) replaced = static_cast<int32_t>(i);
    ASSERT_GE(replaced, 0);
    const AnsiString uploadId("kept-" + study);
    job->PartUploads.Keep(replaced, LKeptUpload{"k/" + study, uploadId, 6, 5, {"\"e\""}, {"d"}});
    TempFolder::WriteBytes(folder_.Path(copy), "again");
    Store(study, "series", study + ".sop1", copy);
    EXPECT_EQ(fs::exists(folder_.Path(copy)), c.kept) << c.state;
    EXPECT_EQ(job->state.load(), c.state);
    EXPECT_EQ(job->RepeatCount, 1);
    EXPECT_EQ(job->Files.size(), 2u);
    LKeptUpload left;
    EXPECT_TRUE(job->PartUploads.Find(replaced, left) && left.uploadId == uploadId) << c.state;
    EXPECT_TRUE(job->PartUploads.TakeAborts().empty()) << c.state;
    EXPECT_EQ(job->PartUploads.Replacements(replaced), 1u) << c.state;
    EXPECT_EQ(job->PartUploads.Replacements(1 - replaced), 0u) << c.state;
  }
}

TEST_F(UploadListStorageTest, ANewObjectReopensAWaitingStudyKeepingItsFiles) {
  LUpQueueData* job = Listed("3.1", LUpQueueData::kWaiting);
  const size_t messages = list_->Messages().size();
  Store("3.1", "series", "3.1.new");
  ASSERT_EQ(list_->entries.size(), 1u);
  EXPECT_EQ(list_->Entry(u"3.1"), job);
  EXPECT_EQ(job->state.load(), LUpQueueData::kReceiving);
  EXPECT_EQ(job->Mode, 1);
  EXPECT_EQ(job->SopUIDs.size(), 3u);
  EXPECT_EQ(job->Files.size(), 3u);
  EXPECT_EQ(job->Files.back(), u"/dicom/3.1.new.dcm");
  EXPECT_EQ(job->FilesUpState, (std::vector<uint8_t>{1, 1, 0})) << "uploaded files are not uploaded again";
  EXPECT_TRUE(list_->posted.empty()) << "a waiting job needs no pause";

  LUpQueueData reloaded;
  reloaded.LoadDataFromIni(u"3.1");
  EXPECT_EQ(reloaded.Files, job->Files);
  EXPECT_EQ(reloaded.state.load(), LUpQueueData::kReceiving);
  auto commands = list_->MessageCommands();
  commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(messages));
  EXPECT_EQ(commands, (std::vector<int32_t>{321, 326}));
}

// A study that holds CT images is registered as CT whatever came first: a pano or a screenshot
// often comes before the volume, and a volume may come in a later association, after the study
// was registered as what it held then. The CT series names the study from then on, the start
// registration is due again, and the state file says so before the record line names the object.
TEST_F(UploadListStorageTest, AStudyIsWhatItHoldsWhateverCameFirst) {
  int received = 0;
  const auto receive = [this, &received](const std::string& study, const std::string& series,
                                         const std::string& modality) {
    LJSON message, reply;
    Received(message, study, series, study + "." + std::to_string(++received));
    message["Modality"].SetString(WideString(modality.c_str()));
    message["isAXIAL"].SetBool(modality == "CT");
    ASSERT_TRUE(list_->DicomStorage(message, reply));
  };
  struct Case {
    const char* study;
    std::vector<const char*> modalities;  // in their order of arrival, each its own series
    const char16_t* modality;
    const char16_t* series;
  };
  const Case cases[] = {
      {"7.1", {"XA", "CT", "CT"}, u"CT", u"s1"}, {"7.2", {"DX", "PX", "CT"}, u"CT", u"s2"},
      {"7.3", {"CT", "XA"}, u"CT", u"s0"},       {"7.4", {"XA", "DX"}, u"XA", u"s0"},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.modalities.size(); ++i) receive(c.study, "s" + std::to_string(i), c.modalities[i]);
    LUpQueueData* job = list_->Entry(WideString(c.study));
    ASSERT_NE(job, nullptr) << c.study;
    EXPECT_EQ(job->Modality, c.modality) << c.study;
    EXPECT_EQ(job->SeriesUID, c.series) << c.study;
    LUpQueueData saved;
    saved.LoadState(WideString(c.study));
    EXPECT_EQ(saved.Modality, c.modality) << c.study << ": the state file";
    EXPECT_EQ(saved.SeriesUID, c.series) << c.study << ": the state file";
  }

  // Registered and finished as XA, the study gains its CT in a later association.
  LUpQueueData* job = list_->Entry(u"7.4");
  job->Start = job->Finish = true;
  job->state = LUpQueueData::kFinished;
  job->FilesUpState.assign(job->Files.size(), 1);
  job->Save();
  receive("7.4", "late", "CT");
  EXPECT_EQ(job->state.load(), LUpQueueData::kReceiving);
  EXPECT_EQ(job->Modality, u"CT");
  EXPECT_EQ(job->SeriesUID, u"late");
  EXPECT_FALSE(job->Start) << "its start registration goes again, as CT";
  LUpQueueData saved;
  saved.LoadState(u"7.4");
  EXPECT_EQ(saved.Modality, u"CT");
  EXPECT_FALSE(saved.Start);
  // More of the CT changes nothing: the study is a CT one.
  job->Start = true;
  receive("7.4", "late", "CT");
  EXPECT_TRUE(job->Start);
  EXPECT_EQ(job->SeriesUID, u"late");
}

// The view's thread never waits for the queue: a late object of a study the queue holds waits, the
// queue is paused, and the object joins on the view's timer once the queue let go of the job.
TEST_F(UploadListStorageTest, AnUploadingStudyIsPausedAndReopenedOnTheViewsTimer) {
  LUpQueueData* job = Listed("3.2", LUpQueueData::kUploading);
  HoldingQueue holding;
  holding.SetJob(job);
  list_->queue = &holding;
  auto stored = std::async(std::launch::async, [this] { Store("3.2", "series", "3.2.new"); });
  const bool returned = stored.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!returned) holding.SetJob(nullptr);  // lets a view that waits for the queue go on
  stored.get();
  ASSERT_TRUE(returned) << "the view's thread waited for the queue";
  ASSERT_EQ(list_->posted.size(), 1u);
  EXPECT_EQ(list_->posted[0].first, 116);
  EXPECT_EQ(job->Files.size(), 2u) << "the job's lists stay the workers' while the queue holds it";

  // Objects of the study that follow wait behind it; a tick while the queue still holds the job
  // changes nothing.
  Store("3.2", "series", "3.2.second");
  list_->OnWindowTimer(0);
  EXPECT_EQ(job->Files.size(), 2u);
  EXPECT_EQ(list_->posted.size(), 1u) << "one pause";

  holding.SetJob(nullptr);
  list_->OnWindowTimer(0);
  list_->queue = nullptr;
  EXPECT_EQ(job->state.load(), LUpQueueData::kReceiving);
  EXPECT_EQ(job->SopUIDs.size(), 4u);
  EXPECT_TRUE(job->ListsFile(u"/dicom/3.2.second.dcm"));
  LUpQueueData reloaded;
  reloaded.LoadDataFromIni(u"3.2");
  reloaded.Save();
  EXPECT_EQ(reloaded.Files.size(), 4u);
}

// A record line that cannot be written after the device had its answer (a full disk, an I/O error:
// here a folder stands at the name of one record file of the study) loses no object: a resend of
// the object is no repeat, the study is not queued while a line is missing, and once the file can
// be written every object is listed, also in what a restart reads. Every record file of the intake
// in turn.
TEST_F(UploadListStorageTest, ARecordWriteThatFailsAfterTheAnswerLosesNoObject) {
  for (const char* blocked : {"_temp.txt", "_data.ini", "_State.ini", "datalist.ini"}) {
    SCOPED_TRACE(blocked);
    const std::string study = std::string("5.") + std::to_string(blocked[1]);
    const fs::path queue = folder_.Path("queue");
    fs::create_directories(queue);
    const fs::path block = std::string(blocked) == "datalist.ini" ? queue / blocked : queue / (study + blocked);
    CapturingLogSink log;
    list_->fixedClock = true;
    list_->now = LDateTime::Now();
    // A folder that is not empty: no removal of the record file takes it away.
    fs::remove(block);
    fs::create_directories(block / "in-the-way");
    for (int i = 1; i <= 4; ++i) Store(study, "series", study + "." + std::to_string(i));
    // The device sends them all again: none is a repeat of an object the job does not list.
    for (int i = 2; i <= 4; ++i) Store(study, "series", study + "." + std::to_string(i));
    list_->now = LDateTime(list_->now.Value() + 1.0 / 24);
    list_->OnWindowTimer(0);
    LUpQueueData* job = list_->Entry(WideString(study.c_str()));
    ASSERT_NE(job, nullptr);
    if (std::string(blocked) == "_temp.txt") {
      EXPECT_EQ(job->state.load(), LUpQueueData::kReceiving) << "not queued while a record line is missing";
      EXPECT_TRUE(log.Contains(u"have no record line"));
    }
    fs::remove_all(block);
    // The next try of the record lines comes a second later at the earliest.
    list_->now = LDateTime(list_->now.Value() + 1.0 / 24);
    list_->OnWindowTimer(0);
    list_->now = LDateTime(list_->now.Value() + 1.0 / 24);
    list_->OnWindowTimer(0);
    EXPECT_EQ(job->state.load(), LUpQueueData::kWaiting);
    EXPECT_EQ(job->Files.size(), 4u);
    LUpQueueData restarted;
    restarted.LoadDataFromIni(WideString(study.c_str()));
    restarted.Save();
    EXPECT_EQ(restarted.Files.size(), 4u);
    list_->fixedClock = false;
  }
}

// The process dies between the reopening object and the job's next save of its own; what it left
// on disk must still list every earlier file.
TEST_F(UploadListStorageTest, AKillAfterAFinishedStudyIsReopenedLosesNoFile) {
  LUpQueueData* job = Listed("4.1", LUpQueueData::kFinished);
  const std::vector<WideString> earlier = job->Files;
  ASSERT_EQ(earlier.size(), 2u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LJSON message, reply;
    Received(message, "4.1", "series", "4.1.new");
    list_->DicomStorage(message, reply);
    kill(getpid(), SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  LUpQueueData restarted;
  restarted.LoadDataFromIni(u"4.1");
  EXPECT_EQ(restarted.state.load(), LUpQueueData::kReceiving);
  restarted.Save();
  ASSERT_EQ(restarted.Files.size(), 3u);
  EXPECT_EQ(restarted.Files[0], earlier[0]);
  EXPECT_EQ(restarted.Files[1], earlier[1]);
  EXPECT_EQ(restarted.Files[2], u"/dicom/4.1.new.dcm");
  EXPECT_EQ(restarted.FilesUpState, (std::vector<uint8_t>{1, 1, 0}));
}

TEST_F(UploadListStorageTest, TheEndEventStoresUnderTheSeriesBucketsAndPostsTheObject) {
  CapturingLogSink log;
  int deleted = 0;
  struct Object {
    const char* series;
    const char* sop;
  } objects[] = {{"1.2.7", "1.2.7.1"}, {"1.2.7", "1.2.7.2"}, {"1.2.8", "1.2.8.1"}, {"1.2.7", "1.2.7.1"}};
  std::string lastInfo;
  for (const Object& object : objects) {
    list_->analysis = [&](LMemoryStream& stream, LJSON& info) {
      lastInfo = info.ToStringUTF8().c_str();
      info["StudyUID"].SetString(WideString(u"1.2"));
      info["SeriesUID"].SetString(WideString(object.series));
      info["SopUID"].SetString(WideString(object.sop));
      info["fileSize"].SetInt(static_cast<int32_t>(stream.GetSize()));
      return true;
    };
    LStream* stream = nullptr;
    list_->OnDicomStorageBeginSCP("x", &stream, nullptr, "SCU");
    ASSERT_NE(stream, nullptr);
    delete stream;
    EXPECT_TRUE(list_->OnDicomStorageEndSCP("x", new CountedStream(&deleted), nullptr, "SCU"));
  }
  EXPECT_EQ(deleted, 4);
  EXPECT_EQ(lastInfo, R"({"tempdir":""})");

  std::map<std::string, std::string> buckets;
  for (const auto& entry : fs::directory_iterator(folder_.Path("dicom"))) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(ReadText(entry.path()), "object bytes");
    const size_t series = name.rfind('.', name.size() - 5);
    const size_t first = name.rfind('.', series - 1);
    buckets[name.substr(0, first)] = name.substr(first);
  }
  ASSERT_EQ(buckets.size(), 3u) << "the repeat replaced its file";
  EXPECT_EQ(buckets["1.2.7.1"], buckets["1.2.7.2"]);
  EXPECT_NE(buckets["1.2.7.1"], buckets["1.2.8.1"]);
  EXPECT_TRUE(log.Contains(u"FileExists:" + folder_.Wide("dicom/1.2.7.1") + WideString(buckets["1.2.7.1"].c_str())));

  EXPECT_EQ(list_->Pump(), 4u);
  LUpQueueData* job = list_->Entry(u"1.2");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->SopUIDs.size(), 3u);
  EXPECT_EQ(job->RepeatCount, 1);
  EXPECT_EQ(job->UploadMode, 1);
  EXPECT_EQ(job->DataSize, 36u);
}

// A large object arrives on the disk and goes into its own file through a mapping whose pages are
// given back as they are written: receiving and storing it never holds it whole, and the stored
// bytes are the received ones. Below the spill threshold an object stays in memory.
TEST_F(UploadListStorageTest, ALargeReceivedObjectIsStoredAsReceivedWithoutBeingHeldWhole) {
  struct Case {
    uint64_t bytes;
    const char* sop;
  } cases[] = {{64u << 20, "1.2.9.1"}, {1u << 20, "1.2.9.2"}};
  const auto byteAt = [](uint64_t i) { return static_cast<char>((i * 131 + i / 4093) & 0xFF); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sop);
    uint64_t analysed = 0;
    bool sameBytes = true;
    list_->analysis = [&](LMemoryStream& stream, LJSON& info) {
      analysed = stream.GetSize();
      for (uint64_t at = 0; at < analysed; at += analysed / 7 + 1)
        sameBytes = sameBytes && stream.Memory()[at] == static_cast<uint8_t>(byteAt(at));
      info["StudyUID"].SetString(WideString(u"1.2"));
      info["SeriesUID"].SetString(WideString(u"1.2.9"));
      info["SopUID"].SetString(WideString(c.sop));
      info["fileSize"].SetInt(static_cast<int32_t>(analysed));
      return true;
    };
    ASSERT_TRUE(ResetPeakRss());
    const int64_t before = PeakSinceResetMb();
    LStream* stream = nullptr;
    list_->OnDicomStorageBeginSCP("x", &stream, nullptr, "SCU");
    ASSERT_NE(stream, nullptr);
    std::vector<char> piece(16384);
    for (uint64_t at = 0; at < c.bytes; at += piece.size()) {
      for (size_t i = 0; i < piece.size(); ++i) piece[i] = byteAt(at + i);
      ASSERT_EQ(stream->Write(piece.data(), static_cast<uint32_t>(piece.size())), piece.size());
    }
    EXPECT_TRUE(list_->OnDicomStorageEndSCP("x", stream, nullptr, "SCU"));
    const int64_t grew = PeakSinceResetMb() - before;
    EXPECT_EQ(analysed, c.bytes);
    EXPECT_TRUE(sameBytes) << "the analysis reads the received bytes";
    if (c.bytes >= LUploadList::kSpilledObjectBytes && kFreedMemoryLeavesTheProcess && kPeakRssIsTheProgramsOwn) {
      EXPECT_LT(grew, static_cast<int64_t>(c.bytes >> 20) / 4) << "MB added to the peak by a " << (c.bytes >> 20) << " MB object";
    }

    fs::path stored;
    for (const auto& entry : fs::directory_iterator(folder_.Path("dicom")))
      if (entry.path().filename().string().rfind(c.sop, 0) == 0) stored = entry.path();
    ASSERT_FALSE(stored.empty());
    ASSERT_EQ(fs::file_size(stored), c.bytes);
    std::ifstream in(stored, std::ios::binary);
    bool same = true;
    for (uint64_t at = 0; at < c.bytes && same; at += piece.size()) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      for (size_t i = 0; i < piece.size() && same; ++i) same = piece[i] == byteAt(at + i);
    }
    EXPECT_TRUE(same) << "the stored file holds the received bytes";
  }
}

TEST_F(UploadListStorageTest, TheEndEventAnswersFailureOnlyWhenAnAcceptedObjectIsNotStored) {
  TempFolder::WriteBytes(folder_.Path("blocked"), "a file where the folder should be");
  struct Case {
    const char* name;
    std::function<bool(LMemoryStream&, LJSON&)> analysis;
    std::string folder;
    bool answer;
  } cases[] = {
      {"left out by the analysis", [](LMemoryStream&, LJSON&) { return false; }, "dicom", true},
      {"parked by the analysis",
       [](LMemoryStream&, LJSON& info) {
         LUploadThread::MarkRefused(info, u"volume not split");
         return false;
       },
       "dicom", false},
      {"analysis throws", [](LMemoryStream&, LJSON&) -> bool { throw std::runtime_error("broken"); }, "dicom", false},
      {"no file name",
       [](LMemoryStream&, LJSON& info) {
         info["SopUID"].SetString(WideString(std::string(250, '1').c_str()));
         return true;
       },
       "dicom", false},
      {"folder is a file", [](LMemoryStream&, LJSON& info) { info["SopUID"].SetString(WideString(u"1.1")); return true; },
       "blocked", false},
  };
  for (const Case& c : cases) {
    list_->analysis = c.analysis;
    list_->SetDicomFolder(folder_.Wide(c.folder) + u"/");
    int deleted = 0;
    EXPECT_EQ(list_->OnDicomStorageEndSCP("x", new CountedStream(&deleted), nullptr, "SCU"), c.answer) << c.name;
    EXPECT_EQ(deleted, 1) << c.name;
    // The SCP's answer: only what the analysis refused is refused for good (0xC000, which a device
    // does not send again); what could not be stored now is "out of resources" (0xA700).
    const bool parked = std::string(c.name) == "parked by the analysis";
    const uint16_t status = c.answer ? 0x0000 : parked ? 0xC000 : 0xA700;
    EXPECT_EQ(list_->OnDicomStorageEndStatusSCP("x", new CountedStream(&deleted), nullptr, "SCU"), status) << c.name;
    EXPECT_EQ(deleted, 2) << c.name;
  }
  EXPECT_FALSE(list_->OnDicomStorageEndSCP("x", nullptr, nullptr, "SCU"));
  EXPECT_TRUE(fs::is_empty(folder_.Path("dicom")));
  EXPECT_EQ(list_->Pump(), 2u) << "nothing posted but the refused object's error row, once for each answer";
}

// The device forgets an object once it hears success: by then the object and the journal line
// naming it are on the device, before the list has even seen the object. A disk that takes only
// part of either (RLIMIT_FSIZE stands in for a full one) answers failure and leaves no torn line.
TEST_F(UploadListStorageTest, SuccessOnlyOnceTheObjectAndItsJournalLineAreWritten) {
  list_->analysis = [](LMemoryStream&, LJSON& info) {
    info["StudyUID"].SetString(WideString(u"5.1"));
    info["SeriesUID"].SetString(WideString(u"5.1.1"));
    info["SopUID"].SetString(WideString(u"5.1.1.1"));
    return true;
  };
  const auto object = [](int* deleted) { return new CountedStream(deleted); };
  const fs::path journal = Queue("5.1_intake.txt");
  int deleted = 0;
  ASSERT_TRUE(list_->OnDicomStorageEndSCP("x", object(&deleted), nullptr, "SCU"));
  const std::string first = ReadText(journal);
  LJSON line;
  ASSERT_TRUE(line.LoadUtf8(first.c_str()));
  const WideString stored = line["file"].GetString();
  EXPECT_EQ(line["SopUID"].GetString(), u"5.1.1.1");
  EXPECT_EQ(line["command"].GetInt(), 3510);
  EXPECT_EQ(ReadText(ToOsPath(stored)), "object bytes");
  EXPECT_EQ(list_->Entry(u"5.1"), nullptr) << "the list has not taken it yet";

  struct Case {
    const char* name;
    uint64_t limit;  // bytes a file may reach
  } cases[] = {{"the object does not fit", 8}, {"the journal line does not fit", first.size() + 20}};
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto restore = signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    fs::remove(ToOsPath(stored));
    struct rlimit limited = before;
    limited.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool answer = list_->OnDicomStorageEndSCP("x", object(&deleted), nullptr, "SCU");
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_FALSE(answer) << c.name;
    EXPECT_EQ(ReadText(journal), first) << c.name << ": no line, whole or torn";
  }
  signal(SIGXFSZ, restore);
  EXPECT_TRUE(list_->OnDicomStorageEndSCP("x", object(&deleted), nullptr, "SCU")) << "room again";
  EXPECT_EQ(Count(ReadText(journal), "\n"), 2);
  EXPECT_EQ(list_->Pump(), 2u);
  EXPECT_EQ(list_->Entry(u"5.1")->SopUIDs.size(), 1u);
}

// What an association stored (its objects and their journal) is flushed when its release is
// answered, and nothing of another association that is still sending: each device waits for its
// own writes only. Associations from one address, which the SCP names alike (a gateway, a modality
// sending in parallel), are kept apart by their connections: one release never answers for
// another's objects. What could not be flushed refuses the release, so that the device sends it
// again.
TEST_F(UploadListStorageTest, TheReleaseFlushesWhatItsAssociationStored) {
  std::atomic<int> next{0};
  list_->analysis = [&](LMemoryStream&, LJSON& info) {
    const WideString sop = u"6.1.1." + WideString(std::to_string(++next).c_str());
    info["StudyUID"].SetString(WideString(u"6.1"));
    info["SeriesUID"].SetString(WideString(u"6.1.1"));
    info["SopUID"].SetString(sop);
    return true;
  };
  // What the SCP names for every association from the address: the peer's address and its own port.
  LSocketParams peer;
  peer.address = "127.0.0.1";
  peer.port = 104;
  const uint64_t first = 900001, second = 900002;
  int deleted = 0;
  for (uint64_t connection : {first, first, second}) {
    const dicomnet::NotifiedConnectionScope notified(connection);
    ASSERT_TRUE(list_->OnDicomStorageEndSCP("x", new CountedStream(&deleted), &peer, "SCU"));
  }
  // Released as the SCP does: true when the release is answered, false when it is refused.
  const auto release = [&](uint64_t connection) {
    const dicomnet::NotifiedConnectionScope notified(connection, true);
    list_->OnDicomDisconnectSCP(peer.address, peer.port, "", 10, 10);
    return !notified.ReleaseRefused();
  };

  const std::vector<WideString> firsts = list_->Unflushed(first);
  ASSERT_EQ(firsts.size(), 3u) << "two objects and their journal, named once";
  for (const WideString& path : firsts) EXPECT_TRUE(fs::exists(ToOsPath(path))) << ToOsPath(path);
  EXPECT_EQ(fs::path(ToOsPath(firsts[1])).filename(), "6.1_intake.txt");
  const std::vector<WideString> seconds = list_->Unflushed(second);
  EXPECT_EQ(seconds.size(), 2u);

  EXPECT_TRUE(release(first));
  EXPECT_TRUE(list_->Unflushed(first).empty());
  EXPECT_EQ(list_->Unflushed(second), seconds) << "the other association is still sending";
  // Its journal cannot be flushed (here a socket stands at its name, which opens with ENXIO):
  // nothing says its object is kept.
  ASSERT_TRUE(fs::remove(ToOsPath(seconds[1])));
  const int unflushable = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  const std::string path = ToOsPath(seconds[1]);
  ASSERT_LT(path.size(), sizeof name.sun_path);
  std::copy(path.begin(), path.end(), name.sun_path);
  ASSERT_EQ(::bind(unflushable, reinterpret_cast<sockaddr*>(&name), sizeof name), 0) << path;
  EXPECT_FALSE(release(second)) << "a release whose objects could not be flushed is not answered";
  ::close(unflushable);
  EXPECT_TRUE(list_->Unflushed(second).empty());
}

TEST_F(UploadListStorageTest, TheSharedFolderReachesTheAnalysisAsTempdir) {
  list_->SetSharedFolder(u"/shared/");
  std::string seen;
  list_->analysis = [&](LMemoryStream&, LJSON& info) {
    seen = info["tempdir"].GetString().ToUtf8().c_str();
    return false;
  };
  int deleted = 0;
  list_->OnDicomStorageEndSCP("x", new CountedStream(&deleted), nullptr, "SCU");
  EXPECT_EQ(seen, "/shared/");
}

}  // namespace

namespace {

TEST_F(UploadListStorageTest, WhileForwardingIsOnTheObjectIsCopiedForTheForwarder) {
  fs::create_directories(folder_.Path("transfer"));
  IdleForwarder forwarder(folder_.Wide("transfer") + u"/");
  list_->storageScu = &forwarder;
  std::string lastInfo;
  list_->analysis = [&](LMemoryStream&, LJSON& info) {
    lastInfo = info.ToStringUTF8().c_str();
    info["StudyUID"].SetString(WideString(u"1.2"));
    info["SeriesUID"].SetString(WideString(u"1.2.7"));
    info["SopUID"].SetString(WideString(u"1.2.7.1"));
    return true;
  };
  int deleted = 0;
  const auto receive = [&] { EXPECT_TRUE(list_->OnDicomStorageEndSCP("x", new CountedStream(&deleted), nullptr, "SCU")); };

  receive();  // forwarding off: no copy
  EXPECT_EQ(lastInfo, R"({"tempdir":""})");
  EXPECT_TRUE(fs::is_empty(folder_.Path("transfer")));

  forwarder.Enabled = true;
  receive();
  EXPECT_NE(lastInfo.find("\"transferdir\""), std::string::npos) << lastInfo;
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(folder_.Path("transfer"))) copies.push_back(entry.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].extension(), ".dcm");
  EXPECT_EQ(ReadText(copies[0]), "object bytes");
  EXPECT_TRUE(fs::exists(folder_.Path("dicom") / copies[0].filename()));  // the same name as the stored object

  // A copy still waiting to be forwarded is kept.
  std::ofstream(copies[0], std::ios::binary | std::ios::trunc) << "waiting";
  receive();
  EXPECT_EQ(ReadText(copies[0]), "waiting");
  list_->storageScu = nullptr;
}

}  // namespace

// A finished job that lists a file whose object is not in the store (it joined after the upload, or
// a record of its upload was lost): a repeat of that object keeps the file, the only copy.
TEST_F(UploadListStorageTest, ARepeatOfAnObjectNoUploadHoldsKeepsTheFile) {
  fs::create_directories(folder_.Path("queue/files"));
  for (int i = 0; i < 2; ++i) TempFolder::WriteBytes(folder_.Path("queue/files/" + std::to_string(i) + ".dcm"), "DICM");
  Store("8.1", "series", "8.1.0", "queue/files/0.dcm");
  Store("8.1", "series", "8.1.1", "queue/files/1.dcm");
  LUpQueueData* job = list_->Entry(u"8.1");
  job->Save();
  job->state = LUpQueueData::kFinished;
  job->FilesUpState = {1, 0};
  Store("8.1", "series", "8.1.0", "queue/files/0.dcm");
  Store("8.1", "series", "8.1.1", "queue/files/1.dcm");
  EXPECT_FALSE(fs::exists(folder_.Path("queue/files/0.dcm"))) << "the repeat of an uploaded object goes";
  EXPECT_TRUE(fs::exists(folder_.Path("queue/files/1.dcm"))) << "the only copy of an object no upload holds stays";
}

// An object set aside as damaged (its file emptied by a cut) never reached the store: the device's
// new copy of it is uploaded, in whatever state the job is, and not dropped as a repeat. A job the
// queue holds takes it back once the queue lets go.
TEST_F(UploadListStorageTest, ANewCopyOfASetAsideObjectIsUploaded) {
  struct Case {
    int32_t state;
    bool held;  // by the queue
  } cases[] = {{LUpQueueData::kFinished, false}, {LUpQueueData::kFailed, false}, {LUpQueueData::kReceiving, false},
               {LUpQueueData::kUploading, true}};
  int n = 0;
  fs::create_directories(folder_.Path("queue/files"));
  for (const Case& c : cases) {
    const std::string study = "8.2." + std::to_string(n++);
    const std::string damaged = "queue/files/" + study + ".1.dcm";
    TempFolder::WriteBytes(folder_.Path("queue/files/" + study + ".0.dcm"), "DICM");
    TempFolder::WriteBytes(folder_.Path(damaged), "DICM");
    Store(study, "series", study + ".0", "queue/files/" + study + ".0.dcm");
    Store(study, "series", study + ".1", damaged);
    LUpQueueData* job = list_->Entry(WideString(study.c_str()));
    job->state = c.state;
    job->FilesStored = {LUpQueueData::kStored, LUpQueueData::kSetAside};
    job->Save();
    HoldingQueue holding;
    holding.SetJob(c.held ? job : nullptr);
    list_->queue = &holding;
    // The device sends the object again: a good copy under its name.
    TempFolder::WriteBytes(folder_.Path(damaged), "DICM again");
    Store(study, "series", study + ".1", damaged);
    if (c.held) {
      EXPECT_EQ(job->FilesStored[1], LUpQueueData::kSetAside) << "the queue's workers own the marks";
      EXPECT_EQ(list_->posted.back().first, 116) << "the queue is asked to pause";
      holding.SetJob(nullptr);
      list_->OnWindowTimer(0);
    }
    list_->queue = nullptr;
    EXPECT_EQ(job->FilesStored, (std::vector<uint8_t>{LUpQueueData::kStored, 0})) << c.state;
    EXPECT_EQ(job->state.load(), LUpQueueData::kReceiving) << c.state;
    EXPECT_EQ(job->Files.size(), 2u);
    EXPECT_TRUE(fs::exists(folder_.Path(damaged)));
    LUpQueueData reloaded;
    reloaded.LoadDataFromIni(WideString(study.c_str()));
    EXPECT_EQ(reloaded.FilesStored, job->FilesStored) << "saved: a kill now does not bring the mark back";
    EXPECT_EQ(job->RepeatCount, 0);
  }
}

// A disk that takes no record line (here: a folder stands at the study's "_temp.txt" once two
// objects are recorded), held so for minutes while the view's timer ticks as it does (every 0.4 s)
// and tries the missing lines again. The row and the host are told why, the log says it once a
// minute, not per object or try; once the study has been quiet for its quiet time, the tries of its
// missing lines not counting as arrivals, it is queued with what is recorded, and the rest joins
// once the lines can be written. A study with no recorded object at all is not queued. The list's
// clock stands an hour behind the machine's: only the list's clock measures the quiet time, not a
// stamp the record files take.
TEST_F(UploadListStorageTest, RecordLinesThatKeepFailingLetTheStudyGoWithWhatIsRecordedAndSaySo) {
  CapturingLogSink log;
  list_->fixedClock = true;
  list_->now = LDateTime(LDateTime::Now().Value() - 1.0 / 24);
  const auto tick = [this](double seconds) {
    for (double passed = 0; passed < seconds; passed += 0.4) {
      list_->now = LDateTime(list_->now.Value() + 0.4 / 86400);
      list_->OnWindowTimer(0);
    }
  };
  Store("9.1", "series", "9.1.1");
  Store("9.1", "series", "9.1.2");
  list_->Entry(u"9.1")->Save();
  const fs::path block = folder_.Path("queue") / "9.1_temp.txt";
  fs::remove(block);
  fs::create_directories(block / "in-the-way");
  for (int i = 3; i <= 6; ++i) Store("9.1", "series", "9.1." + std::to_string(i));
  LUpQueueData* job = list_->Entry(u"9.1");
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(LUploadList::IsUnrecordedReport(job->ErrorInfo)) << job->ErrorInfo.ToUtf8();
  ASSERT_FALSE(list_->Messages().empty());
  bool told = false;
  for (const std::string& text : list_->Messages()) told = told || text.find("\"command\":3507") != std::string::npos;
  EXPECT_TRUE(told) << "the host is told";
  // A queue that takes what it is given and holds it.
  HoldingQueue holding;
  list_->queue = &holding;
  // Within its quiet time the study waits for its missing lines, tried again meanwhile.
  tick(14);
  EXPECT_EQ(job->state.load(), LUpQueueData::kReceiving);
  EXPECT_TRUE(list_->posted.empty());
  // Past it, the study goes with its two recorded objects, and the queue takes it.
  tick(3);
  EXPECT_EQ(job->state.load(), LUpQueueData::kWaiting);
  EXPECT_EQ(job->Files.size(), 2u);
  ASSERT_FALSE(list_->posted.empty());
  EXPECT_EQ(list_->posted.back().first, 115);
  tick(16);
  EXPECT_EQ(job->Files.size(), 2u) << "the others wait while the queue holds the study";
  int logged = 0;
  for (const auto& record : log.Records()) logged += record.text.Contains(u"have no record line") ? 1 : 0;
  EXPECT_EQ(logged, 1) << "once a minute, not per object or try";

  // Uploaded, its files freed the disk: the four others join the study.
  fs::remove_all(block);
  job->state = LUpQueueData::kFinished;
  job->FilesUpState.assign(job->Files.size(), 1);
  list_->queue = nullptr;
  tick(2);
  EXPECT_EQ(job->SopUIDs.size(), 6u);
  EXPECT_TRUE(job->ListsFile(u"/dicom/9.1.6.dcm"));
  EXPECT_FALSE(LUploadList::IsUnrecordedReport(job->ErrorInfo));

  // Every line of a study fails: however long, nothing of it is queued.
  const fs::path other = folder_.Path("queue") / "9.2_temp.txt";
  fs::create_directories(other / "in-the-way");
  Store("9.2", "series", "9.2.1");
  tick(100);
  LUpQueueData* empty = list_->Entry(u"9.2");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->state.load(), LUpQueueData::kReceiving);
  list_->fixedClock = false;
}
