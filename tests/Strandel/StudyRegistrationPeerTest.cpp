// The upload queue's study registration against the fake work server (WorkFakeFixture.h).
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "CapturingLogSink.h"
#include "OVGeneral/OVHttpClient.h"
#include "PeakRss.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"
#include "WorkFakeFixture.h"

namespace {

// Nothing is added to the fixture; the tests share one pattern. Fake scripts the work server's
// answer, Job builds the job with its files, SetJob hands the queue a bare pointer, so the job
// must outlive the step that uses it, and Calls gives the requests the server received.
class StudyRegistrationPeerTest : public WorkFakeTest {};

// The first two are the study and series of cr/1.dcm, while kOtherCrStudy is the study of
// cr/3.dcm. With two studies in one job a test can tell which file a value was taken from.
constexpr char16_t kCrStudy[] = u"1.2.826.0.1.3680043.8.498.10";
constexpr char16_t kCrSeries[] = u"1.2.826.0.1.3680043.8.498.11";
constexpr char16_t kOtherCrStudy[] = u"1.2.826.0.1.3680043.8.498.19";

TEST_F(StudyRegistrationPeerTest, CrStudiesRegisterEveryFileWithItsTeeth) {
  auto job = Job(u"CR", {"cr/1.dcm", "cr/2.dcm", "cr/3.dcm"});
  // Scripted before the step runs, because StartCRUpload sends its request and reads the answer
  // within the call: the orderguid inside "list" is what job->OrderGuid must hold afterwards.
  Fake("/fake/script/cr/uploadtoolssavecr", u"{\"list\":{\"orderguid\":\"order-7\"}}");
  queue_.SetJob(job.get());
  ASSERT_TRUE(queue_.StartCRUpload());

  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, u"/cr/uploadtoolssavecr");
  EXPECT_EQ(calls[0].form, u"enciphered");
  LJSON& request = calls[0].request;
  EXPECT_EQ(MemberNames(request),
            Names({u"doctorGuid", u"Modality", u"ID", u"thirdGUID", u"studyID", u"patguid", u"patientID", u"patName",
                   u"patSex", u"patBirthday", u"patage", u"phototime", u"OSSType", u"deviceType", u"DeviceID",
                   u"progress", u"Manufacturer", u"StudyUID", u"SeriesUID", u"saas", u"toothkind", u"UploadMode",
                   u"file", u"command"}));
  // Numbers only where they belong: the fake keeps the JSON types it received.
  for (const char* name : {"saas", "UploadMode"}) EXPECT_EQ(request.Get(name).Type(), request.Get("saas").Type());
  // ToString gives the member's JSON text, so a number shows as a bare 1 while a string keeps its
  // quotes: progress has to be the string "0" and not the number 0, a difference GetString would
  // not show as clearly.
  EXPECT_EQ(request.Get("saas").ToString(), u"1");
  EXPECT_EQ(request.Get("UploadMode").ToString(), u"1");
  EXPECT_EQ(request.Get("progress").ToString(), u"\"0\"");
  EXPECT_EQ(request.Get("doctorGuid").GetString(), u"doctor-guid");
  EXPECT_EQ(request.Get("deviceType").GetString(), u"Upload_" + WideString(LUploadThread::kVersion));
  EXPECT_EQ(request.Get("Manufacturer").GetString(), u"Maker A") << "the first file's";
  EXPECT_EQ(request.Get("StudyUID").GetString(), kCrStudy);
  EXPECT_EQ(request.Get("command").GetString(), u"/cr/uploadtoolssavecr");
  LJSON& files = request.Get("file");
  ASSERT_EQ(files.Size(), 3);
  EXPECT_EQ(MemberNames(*files.Item(0)), Names({u"cloudname", u"StudyUID", u"SeriesUID", u"SopUID", u"Modality",
                                               u"OSSBucket", u"scantime", u"toothid", u"toothkind", u"scanMode"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(files.Item(i)->Get("toothid").GetString(), u"FDI:18,17,55");
    // The entries keep the order of the job's files: entry 0 ends in .1 for cr/1.dcm, entry 2 in
    // .3 for cr/3.dcm.
    EXPECT_EQ(files.Item(i)->Get("SopUID").GetString(), u"1.2.826.0.1.3680043.8.498.12." + WideString(i + 1));
    EXPECT_EQ(files.Item(i)->Get("OSSBucket").GetString(), u"the-bucket");
  }
  EXPECT_EQ(files.Item(2)->Get("StudyUID").GetString(), kOtherCrStudy);

  EXPECT_EQ(job->OrderGuid, u"order-7");
  // The request carries Maker A while the job is left with Maker C, so code that reads
  // job->Manufacturer after this step sees another maker than the server was told.
  EXPECT_EQ(job->Manufacturer, u"Maker C") << "the last file's";
  EXPECT_EQ(job->StudyUID, kCrStudy) << "filled from the first file";
  EXPECT_EQ(job->SeriesUID, kCrSeries);
  // A fresh object loaded by the job's key can only know the UID from what the step wrote to disk;
  // checking the job in memory would not prove that.
  LUpQueueData saved;
  saved.LoadState(u"job-study");
  EXPECT_EQ(saved.StudyUID, kCrStudy) << "and saved";
  EXPECT_TRUE(queue_.Sent().empty());
}

TEST_F(StudyRegistrationPeerTest, ClinicCrStudiesKeepTheMakerAndMayGetNoOrder) {
  SetAccount(true);
  auto job = Job(u"CR", {"cr/1.dcm", "cr/2.dcm"});
  // Both UIDs are set beforehand to values no file holds. If the step filled them from cr/1.dcm
  // regardless, kCrStudy would appear here in place of known-study.
  job->StudyUID = u"known-study";
  job->SeriesUID = u"known-series";
  Fake("/fake/script/saastool/savecrdata", u"{\"code\":1}");
  queue_.SetJob(job.get());
  ASSERT_TRUE(queue_.StartCRUpload()) << "an answer without \"list\" still counts";

  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, u"/saastool/savecrdata");
  LJSON& request = calls[0].request;
  EXPECT_EQ(MemberNames(request),
            Names({u"saas", u"clinicid", u"doctorname", u"password", u"mobile", u"userguid", u"StudyDate",
                   u"patientIdentity", u"PatientName", u"PatientSex", u"PatientAge", u"Birthday", u"MatchPatientID",
                   u"AccessionNumber", u"studyID", u"patientID", u"phototime", u"Modality", u"OSSType", u"OSSBucket",
                   u"deviceType", u"DeviceID", u"progress", u"Manufacturer", u"StudyUID", u"SeriesUID",
                   u"toothkind", u"UploadMode", u"file", u"command"}));
  EXPECT_EQ(request.Get("saas").ToString(), u"1");
  EXPECT_EQ(request.Get("UploadMode").ToString(), u"1");
  EXPECT_EQ(request.Get("password").GetString(), u"clinic-secret");
  EXPECT_EQ(request.Get("patientIdentity").GetString(), u"pat-guid");
  EXPECT_EQ(request.Get("PatientName").GetString(), u"张三");
  EXPECT_EQ(request.Get("file").Size(), 2);
  EXPECT_EQ(job->OrderGuid, u"");
  // The clinic path leaves the job's maker alone, unlike the other account's CR path, where the
  // job ends with the maker of its last file.
  EXPECT_EQ(job->Manufacturer, u"Kept Maker");
  EXPECT_EQ(job->StudyUID, u"known-study") << "a known StudyUID stays";
}

TEST_F(StudyRegistrationPeerTest, CtStudiesRegisterOneSeriesEntryAtTheStart) {
  // One row for each kind of account: clinic picks the account, and with it the path and the
  // member names the request must have. The names are compared as a whole, so a member added to or
  // dropped from a request has to be changed here too.
  struct Case {
    bool clinic;
    const char16_t* path;
    std::vector<WideString> members;
  };
  const Case cases[] = {
      {false, u"/cbct/savectdata",
       Names({u"doctorGuid", u"Modality", u"thirdGUID", u"PatGuid", u"patientID", u"patientIdentity", u"patName",
              u"patSex", u"patBirthday", u"patage", u"phototime", u"OSSType", u"deviceType", u"DeviceID", u"progress",
              u"Manufacturer", u"StudyUID", u"SeriesUID", u"UploadMode", u"iscloudct", u"file", u"command"})},
      {true, u"/saastool/savectdata",
       Names({u"saas", u"clinicid", u"doctorname", u"password", u"mobile", u"userguid", u"StudyDate",
              u"patientIdentity", u"PatientName", u"PatientSex", u"PatientAge", u"Birthday", u"MatchPatientID",
              u"AccessionNumber", u"studyID", u"patientID", u"phototime", u"Modality", u"OSSType", u"OSSBucket",
              u"deviceType", u"DeviceID", u"progress", u"Manufacturer", u"StudyUID", u"SeriesUID", u"imageNumber",
              u"iscloudct", u"UploadMode", u"file", u"command"})},
  };
  for (const Case& c : cases) {
    // Each round starts from a reset server, so that the single call counted below is this round's
    // own.
    Fake("/fake/reset", u"");
    SetAccount(c.clinic);
    auto job = Job(u"CT", {"ct/1.dcm"});
    job->IsCloudCT = 1;
    queue_.SetJob(job.get());
    ASSERT_TRUE(queue_.StartCTUpload()) << c.clinic;
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, c.path);
    LJSON& request = calls[0].request;
    EXPECT_EQ(MemberNames(request), c.members) << c.clinic;
    EXPECT_EQ(request.Get("progress").ToString(), u"\"0\"");
    // IsCloudCT is the integer 1 in the job but travels as a JSON string, as progress does,
    // whereas UploadMode and imageNumber are numbers. A change of type fails here even when the
    // value stays the same.
    EXPECT_EQ(request.Get("iscloudct").ToString(), u"\"1\"");
    EXPECT_EQ(request.Get("UploadMode").ToString(), u"1");
    EXPECT_EQ(request.Get("Manufacturer").GetString(), u"Kept Maker");
    EXPECT_EQ(request.Get("StudyUID").GetString(), u"1.2.826.0.1.3680043.8.498.20") << "filled from the file";
    if (c.clinic) { EXPECT_EQ(request.Get("imageNumber").ToString(), u"1"); }
    LJSON& files = request.Get("file");
    ASSERT_EQ(files.Size(), 1);
    // The entry stands for the series and not for one object, so it has no SopUID; the entries of
    // the final registration of other studies do have one.
    EXPECT_EQ(MemberNames(*files.Item(0)), Names({u"cloudname", u"StudyUID", u"SeriesUID", u"Modality", u"OSSBucket"}));
    EXPECT_EQ(files.Item(0)->Get("SeriesUID").GetString(), u"1.2.826.0.1.3680043.8.498.21");
  }
}

TEST_F(StudyRegistrationPeerTest, OtherStudiesRegisterOnlyTheFilesStillThereAtTheEnd) {
  auto job = Job(u"DX", {"dx/1.dcm", "dx/2.dcm", "dx/3.dcm"});
  queue_.SetJob(job.get());
  // The same start step serves a DX job: it sends nothing, yet it still reads a file, since the
  // job's StudyUID is filled afterwards.
  ASSERT_TRUE(queue_.StartCTUpload());
  EXPECT_TRUE(Calls().empty()) << "no start registration";
  EXPECT_EQ(job->StudyUID, u"1.2.826.0.1.3680043.8.498.30");

  // DBSave looks at the disk each time it runs, so the deletions between the calls decide what is
  // sent: three files less one give two entries in the first request, and none are left for the
  // second, which still succeeds.
  std::filesystem::remove(Queue("files/dx/2.dcm"));
  ASSERT_TRUE(queue_.DBSave(100));
  for (const char* name : {"dx/1.dcm", "dx/3.dcm"}) std::filesystem::remove(Queue(std::string("files/") + name));
  ASSERT_TRUE(queue_.DBSave(100));

  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, u"/cbct/savectdata");
  EXPECT_EQ(calls[0].request.Get("progress").GetString(), u"100");
  LJSON& files = calls[0].request.Get("file");
  ASSERT_EQ(files.Size(), 2) << "none for the deleted file";
  EXPECT_EQ(MemberNames(*files.Item(0)),
            Names({u"cloudname", u"StudyUID", u"SeriesUID", u"SopUID", u"Modality", u"OSSBucket"}));
  // The SopUIDs end in .1 and .3: the deleted file leaves no gap in the list, and the entry after
  // it still describes its own object, so an entry's index is not the file's index in the job.
  EXPECT_EQ(files.Item(0)->Get("SopUID").GetString(), u"1.2.826.0.1.3680043.8.498.32.1");
  EXPECT_EQ(files.Item(1)->Get("SopUID").GetString(), u"1.2.826.0.1.3680043.8.498.32.3");
  EXPECT_EQ(files.Item(1)->Get("Modality").GetString(), u"DX");
  EXPECT_TRUE(calls[1].request.Get("file").IsEnd()) << "no files, no \"file\" member";
}

// A study may hold objects of several modalities (an X-ray beside a CR, a pano beside a volume):
// each file entry names its own object's Modality, whatever the study registers as.
TEST_F(StudyRegistrationPeerTest, EveryFileEntryCarriesItsObjectsModality) {
  struct Case {
    const char16_t* modality;
    bool start;  // the start registration of a CR study, else the final one
    // An initializer_list only views its strings. Their array lives as long as cases, because the
    // aggregate is initialised in place, but a Case copied out of it would not keep them alive.
    std::initializer_list<std::string> files;
    std::vector<WideString> entries;
  };
  const Case cases[] = {
      {u"DX", false, {"dx/1.dcm", "cr/1.dcm", "ct/1.dcm"}, {u"DX", u"CR", u"CT"}},
      {u"CR", true, {"cr/1.dcm", "dx/1.dcm"}, {u"CR", u"DX"}},
  };
  for (const Case& c : cases) {
    Fake("/fake/reset", u"");
    auto job = Job(c.modality, c.files);
    queue_.SetJob(job.get());
    // DBSave runs here without a start step before it, so the final registration has to find each
    // object's modality by itself and cannot lean on what an earlier step read.
    ASSERT_TRUE(c.start ? queue_.StartCRUpload() : queue_.DBSave(100)) << WideString(c.modality).ToUtf8();
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].request.Get("Modality").GetString(), c.modality) << "the study's";
    LJSON& files = calls[0].request.Get("file");
    ASSERT_EQ(files.Size(), static_cast<int32_t>(c.entries.size()));
    for (size_t i = 0; i < c.entries.size(); ++i)
      EXPECT_EQ(files.Item(static_cast<int32_t>(i))->Get("Modality").GetString(), c.entries[i])
          << WideString(c.modality).ToUtf8() << " entry " << i;
  }
}

TEST_F(StudyRegistrationPeerTest, ThreeFailedAttemptsEndTheJob) {
  struct Case {
    bool clinic;
    const char16_t* modality;
    const char* path;
    const char16_t* failedText;
    // The StudyUID that the error message names. For the CR row it is the study of cr/3.dcm, the
    // last of the three files, and not that of the first one.
    const char16_t* errorStudy;
    const char16_t* imageCount;  // the member's JSON text; null: no member
    const char16_t* script;      // what the work server answers each attempt
    const char16_t* reason;      // its own reason, which the row shows
    bool logged = true;          // the reason is in the final log line (the answer's text)
  };
  const Case cases[] = {
      {true, u"CR", "/saastool/savecrdata", u"Saas提交CR索引失败：", kOtherCrStudy, nullptr, u"{\"fail\":3}", u"scripted failure"},
      {false, u"CT", "/cbct/savectdata", u"提交CT索引失败：", u"1.2.826.0.1.3680043.8.498.20", u"1",
       u"{\"code\":0,\"info\":\"诊所账户已停用\"}", u"诊所账户已停用"},
      // A maintenance page answered with success is no answer of the service, nor a network fault.
      {false, u"CT", "/cbct/savectdata", u"提交CT索引失败：", u"1.2.826.0.1.3680043.8.498.20", u"1",
       u"{\"raw\":\"<html><body>系统维护中</body></html>\"}", u"服务器应答不是 JSON，服务可能正在维护", false},
      // Named as a login names them: a server answering an HTTP failure, one that refuses saying
      // nothing.
      {false, u"CT", "/cbct/savectdata", u"提交CT索引失败：", u"1.2.826.0.1.3680043.8.498.20", u"1",
       u"{\"status\":503}", u"服务器应答 HTTP 503", false},
      {false, u"CT", "/cbct/savectdata", u"提交CT索引失败：", u"1.2.826.0.1.3680043.8.498.20", u"1",
       u"{\"code\":0}", u"服务器拒绝了请求，未说明原因(code 0)", false},
  };
  for (const Case& c : cases) {
    Fake("/fake/reset", u"");
    SetAccount(c.clinic);
    CapturingLogSink log;
    const bool cr = WideString(c.modality) == u"CR";
    // The job is declared before the queue that holds a pointer to it, so it is destroyed after
    // the queue.
    auto job = cr ? Job(u"CR", {"cr/1.dcm", "cr/2.dcm", "cr/3.dcm"}) : Job(u"CT", {"ct/1.dcm"});
    Fake(std::string("/fake/script") + c.path, c.script);
    // Each case gets a queue of its own in place of queue_, so that Sent holds this case's
    // messages alone and can be checked by position.
    RegistrationQueue queue;
    queue.SetJob(job.get());
    EXPECT_FALSE(cr ? queue.StartCRUpload() : queue.StartCTUpload());

    auto calls = Calls();
    ASSERT_EQ(calls.size(), 3u) << c.path;
    // Starts at 1 because each call is compared with the one before it. A tenth of slack is left
    // for uneven arrival: unscaled, the gap must be at least 1000 * 9 / 10 = 900 ms.
    for (int i = 1; i < 3; ++i)
      EXPECT_GE(calls[i].t - calls[i - 1].t, ScaledMs(1000) * 9 / 10) << "attempts 1000 ms apart, time-scaled";
    const WideString command(c.path);
    EXPECT_TRUE(log.Contains(command + u", Retry 1"));
    EXPECT_TRUE(log.Contains(command + u", Retry 2"));
    // Three attempts are the first try and two retries, so a third retry line would mean a fourth
    // request.
    EXPECT_FALSE(log.Contains(command + u", Retry 3"));
    // The checks in the loop run only on a matching record, so without this flag a log that lacks
    // the final line would pass unnoticed.
    bool finalLine = false;
    for (const auto& record : log.Records()) {
      if (!record.text.Contains(command + u" Failed, ")) continue;
      finalLine = true;
      EXPECT_EQ(record.level, 2);
      if (c.logged) {
        EXPECT_TRUE(record.text.Contains(c.reason)) << "the answer is in the line";
      }
      EXPECT_FALSE(record.text.Contains(u"clinic-secret")) << "no password value";
    }
    EXPECT_TRUE(finalLine);
    EXPECT_TRUE(log.Contains(c.failedText));

    const auto sent = queue.Sent();
    // The order is part of the check: the error that names the study and the reason comes first,
    // and the 3508 message follows it.
    ASSERT_EQ(sent.size(), 2u);
    LJSON error;
    ASSERT_TRUE(error.Load(sent[0]));
    EXPECT_EQ(error.Get("command").GetInt(), 3507);
    EXPECT_EQ(error.Get("StudyUID").GetString(), c.errorStudy);
    EXPECT_EQ(error.Get("message").GetString(), u"上传检查信息错误：" + WideString(c.reason))
        << "a refusal says why";
    // A null imageCount asks for the member's absence, which Get reports through IsEnd; otherwise
    // the JSON text is compared, so 1 must be a number.
    if (c.imageCount)
      EXPECT_EQ(error.Get("ImageCount").ToString(), c.imageCount);
    else
      EXPECT_TRUE(error.Get("ImageCount").IsEnd());
    EXPECT_TRUE(sent[1].Contains(u"\"command\":3508"));
    // The three attempts belong to one run of the step and count as a single retry of the job.
    EXPECT_EQ(job->RetryCount, 1);
    EXPECT_EQ(job->state.load(), LUpQueueData::kFailed);
    // A failed job is let go by the queue, but its files must stay on disk, or a later try would
    // have nothing to send.
    EXPECT_EQ(queue.GetCurrentJob(), nullptr);
    for (const WideString& file : job->Files) EXPECT_TRUE(std::filesystem::exists(AnsiString(file).c_str()));
  }
}

// A work server that does not answer within the request's time-out is named as a login names it,
// and so is one that cannot be reached; the registration's row adds what its client names.
TEST_F(StudyRegistrationPeerTest, ASilentOrUnreachableServerIsNamedAsTheLoginNamesIt) {
  // The server holds its answer for 2500 ms while the client below gives up after 1 second, so the
  // time-out always comes first. Neither value is time-scaled; if one is changed, the delay must
  // stay above the time-out, whose seconds also appear in the expected text.
  Fake("/fake/script/cbct/savectdata", u"{\"delay\":2500}");
  LOVHttpClient silent(0, *config_);
  silent.SetTimeout(1);
  LJSON request, answer;
  request["command"].SetString(u"/cbct/savectdata");
  EXPECT_FALSE(silent.Post_Enc(request, answer));
  EXPECT_EQ(silent.LastNoAnswerReason(), WideString(u"1 秒内无应答"));

  LOVHttpClient closed(0, *config_);
  // Port 1 on the loopback address normally has no listener, so the connection is refused at once
  // and the reason is not the time-out's.
  closed.SetUrl(u"http://127.0.0.1:1");
  EXPECT_FALSE(closed.Post_Enc(request, answer));
  EXPECT_EQ(closed.LastNoAnswerReason(), WideString(u"无法连接服务器"));
}

// A registration reads only the elements before an object's pixel data: a large object is never
// loaded whole for its UIDs.
TEST_F(StudyRegistrationPeerTest, ALargeObjectIsRegisteredWithoutBeingLoadedWhole) {
  constexpr uint32_t kPaddingMb = 64;
  auto job = Job(u"DX", {"dx/1.dcm"});
  {
    // Data Set Trailing Padding (FFFC,FFFC) after the pixel data makes the object large.
    std::ofstream out(Queue("files/dx/1.dcm"), std::ios::binary | std::ios::app);
    // 64 << 20 is 67108864, or 0x04000000, which the header below stores with its low byte first
    // as 00 00 00 04. The loop writes 64 blocks of 1 MiB to match; a length that differs from the
    // bytes written would leave a malformed object.
    const uint32_t length = kPaddingMb << 20;
    // An explicit VR little endian element header: group and element with their low bytes first,
    // the VR OB, two reserved zero bytes, then a 32-bit length.
    const char head[] = {'\xFC', '\xFF', '\xFC', '\xFF', 'O', 'B', 0, 0,
                         static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                         static_cast<char>((length >> 16) & 0xFF), static_cast<char>(length >> 24)};
    out.write(head, sizeof head);
    const std::vector<char> zeros(1u << 20);
    for (uint32_t i = 0; i < kPaddingMb; ++i) out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  queue_.SetJob(job.get());
  // The peak is reset after the file is written, so that neither the writing nor an earlier test
  // counts as memory used by the registration.
  ASSERT_TRUE(ResetPeakRss());
  const int64_t before = PeakSinceResetMb();
  ASSERT_TRUE(queue_.StartCTUpload());
  ASSERT_TRUE(queue_.DBSave(100));
  const int64_t grew = PeakSinceResetMb() - before;
  // Where the peak cannot be attributed to this program's live memory, only the limit is skipped,
  // and the registration is still checked below. The limit is 64 / 4 = 16 MB, far under what
  // holding the whole object would add.
  if (kFreedMemoryLeavesTheProcess && kPeakRssIsTheProgramsOwn) {
    EXPECT_LT(grew, static_cast<int64_t>(kPaddingMb / 4)) << "MB added to the peak by registering a " << kPaddingMb
                                                          << " MB object";
  }
  EXPECT_EQ(job->StudyUID, u"1.2.826.0.1.3680043.8.498.30");
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  LJSON& files = calls[0].request.Get("file");
  ASSERT_EQ(files.Size(), 1);
  EXPECT_EQ(files.Item(0)->Get("SopUID").GetString(), u"1.2.826.0.1.3680043.8.498.32.1");
}

// A file that cannot be read ends the job without a request; an empty, gone or set-aside one costs
// only itself (the workers set the empty ones aside and name the gone ones): the others are
// registered.
TEST_F(StudyRegistrationPeerTest, UnreadableOrMissingFilesEndTheJobWithoutARequest) {
  {
    auto job = Job(u"CR", {"cr/1.dcm", "cr/2.dcm"});
    TempFolder::WriteBytes(Queue("files/cr/2.dcm"), "not an object");
    queue_.SetJob(job.get());
    EXPECT_FALSE(queue_.StartCRUpload());
    EXPECT_EQ(job->StudyUID, kCrStudy) << "the first file was read";
    EXPECT_EQ(job->RetryCount, 1);
    EXPECT_EQ(job->state.load(), LUpQueueData::kFailed);
  }
  {
    auto job = Job(u"CT", {});
    queue_.SetJob(job.get());
    EXPECT_FALSE(queue_.StartCTUpload());
    // A job without files fails before it counts as a try, unlike the unreadable file above, which
    // raises RetryCount to 1.
    EXPECT_EQ(job->RetryCount, 0);
  }
  {
    // Both entries name the same file, so removing it leaves nothing to read: the step can only
    // succeed by skipping the read.
    auto job = Job(u"CT", {"ct/1.dcm", "ct/1.dcm"});
    job->Position = 1;
    job->FilesUpState[1] = 1;
    std::filesystem::remove(Queue("files/ct/1.dcm"));
    queue_.SetJob(job.get());
    EXPECT_TRUE(queue_.StartCTUpload()) << "the file at Position is uploaded already: nothing is read";
  }
  EXPECT_TRUE(Calls().empty());
  // A copy taken before the last block adds to the queue's messages. Positions 0 and 1 come from
  // the unreadable file, 2 and 3 from the job without files.
  const auto sent = queue_.Sent();
  {
    // Each of the first three entries drops out for its own reason: entry 0 is marked as set
    // aside, entry 1 is emptied and entry 2 points to a missing file. Entry 3 is the same file as
    // entry 0, so only the mark can explain why one is registered and the other is not.
    auto job = Job(u"CR", {"cr/1.dcm", "cr/2.dcm", "cr/3.dcm", "cr/1.dcm"});
    TempFolder::WriteBytes(Queue("files/cr/2.dcm"), "");
    job->Files[2] = FromOsPath(Queue("files/cr/gone.dcm").string());
    job->FilesStored = {LUpQueueData::kSetAside, 0, 0, 0};
    queue_.SetJob(job.get());
    EXPECT_TRUE(queue_.StartCRUpload());
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    LJSON& files = calls[0].request.Get("file");
    ASSERT_EQ(files.Size(), 1) << "only the object that is there";
    // FilesRegistered runs parallel to Files: the mark sits at index 3, the object's place in the
    // job, although it is entry 0 of the request.
    EXPECT_EQ(job->FilesRegistered, (std::vector<uint8_t>{0, 0, 0, 1}));
  }
  EXPECT_EQ(sent[0], u"{\"command\":3507,\"StudyUID\":\"job-study\",\"message\":\"上传文件错误，请确认文件是否存在或者被锁定！\"}");
  EXPECT_TRUE(sent[1].Contains(u"\"command\":3508"));
  EXPECT_EQ(sent[2], u"{\"command\":3507,\"StudyUID\":\"job-study\",\"message\":\"CT上传文件错误，文件数量为0\"}");
  EXPECT_TRUE(sent[3].Contains(u"\"command\":3508"));
}

}  // namespace

// The workers store the job's files while the start registration waits for a slow work server: the
// queue records their marks meanwhile, so that a run killed before the answer stores none of them
// again. Before, the marks waited for the answer.
TEST_F(StudyRegistrationPeerTest, StoredMarksAreRecordedWhileTheStartRegistrationWaits) {
  auto job = Job(u"CT", {"ct/1.dcm"});
  // Sized before the thread starts, because the test later writes to this element through an
  // atomic_ref; resizing the vector while the step runs could move the byte away from under it.
  job->FilesStored.assign(job->Files.size(), 0);
  // The answer is held for 20000 ms and the polling below stops after 15000 ms, both scaled alike,
  // so the search for the mark ends while the registration should still be waiting.
  Fake("/fake/script/cbct/savectdata", u"{\"delay\":" + WideString(static_cast<int32_t>(ScaledMs(20000))) + u"}");
  RegistrationQueue queue;
  queue.SetJob(job.get(), 1);
  std::atomic<bool> ended{false};
  std::thread step([&] {
    queue.UploadQueue_Upload();
    ended = true;
  });
  // A worker stores the file while the registration waits.
  std::atomic_ref<uint8_t>(job->FilesStored[0]).store(LUpQueueData::kStored);
  // The file is opened anew on each call, so that what is seen is the record on disk and not
  // values read earlier.
  const auto recorded = [&] {
    LIniFileConfig data(QueueWide("job-study_data.ini"));
    return data.ReadInteger(u"FilesStored", u"0", 0) == LUpQueueData::kStored;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ScaledMs(15000));
  bool seen = recorded();
  while (!seen && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = recorded();
  }
  // Read before the join, since after it the flag would always be true. The join in turn comes
  // before the checks, because destroying a thread that is still joinable ends the program.
  const bool stepEnded = ended;
  step.join();
  EXPECT_TRUE(seen) << "the stored mark is recorded while the registration waits";
  EXPECT_FALSE(stepEnded) << "the registration was still waiting when the mark was seen";
}

// A study is registered and reported under the account that took it, whoever logged in since: its
// record's account, with the clinic password of this run's login of it. A clinic account this run
// has no login of waits for one, its row saying whose, and nothing goes out meanwhile; an account
// whose registration needs no password goes out as it is.
TEST_F(StudyRegistrationPeerTest, AStudyGoesUnderItsOwnAccountWhoeverLoggedInSince) {
  // Every value is built from the key, so a field taken from the wrong account shows in the
  // request: clinic-A against clinic-B.
  const auto account = [](bool clinic, const char16_t* key) {
    LAccountInfo a;
    a.isSaas = clinic;
    a.GUID = a.doctorid = key;
    a.name = a.doctorname = WideString(u"医生 ") + key;
    a.clinicid = WideString(u"clinic-") + key;
    a.doctormobile = WideString(u"mobile-") + key;
    a.dentalid = WideString(u"dental-") + key;
    a.saaspassword = WideString(u"secret-") + key;
    return a;
  };
  struct Case {
    bool clinic;
    bool takerLoggedIn;  // this run had a login of the account that took the study
    bool waits;
  };
  // Only a clinic account without a login in this run waits, since its password is known from
  // nowhere else.
  const Case cases[] = {{true, true, false}, {true, false, true}, {false, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    Fake("/fake/reset", u"");
    // The upload thread is shared by all rounds: without this, the second case would still know
    // A's login from the first and would not wait.
    GetUploadThread().SetLastAccount(LAccountInfo());  // a new run
    if (c.takerLoggedIn) GetUploadThread().SetLastAccount(account(c.clinic, u"A"));
    // B logs in last in every case and is the current account, so any value of B's in a request
    // means that the job's own account was passed over.
    GetUploadThread().SetLastAccount(account(c.clinic, u"B"));
    auto job = Job(u"CT", {"ct/1.dcm"});
    job->Account = account(c.clinic, u"A");
    // The job's record comes without the password, so secret-A in the request can only stem from
    // A's login.
    job->Account.saaspassword.clear();
    queue_.SetJob(job.get());
    EXPECT_EQ(queue_.StartCTUpload(), !c.waits) << c.clinic << c.takerLoggedIn;
    // The progress report is sent only when the job does not wait, which makes two calls in all:
    // the registration first, then the report.
    EXPECT_TRUE(c.waits || queue_.DBUpdateProgress());
    auto calls = Calls();
    if (c.waits) {
      EXPECT_TRUE(calls.empty()) << "nothing goes out under another account, nor under none";
      // The row names the account in the job's record, A, and not B, who is logged in.
      EXPECT_EQ(job->ErrorInfo, u"等待 医生 A 登录后上传");
      EXPECT_EQ(job->state.load(), LUpQueueData::kFailed);
      continue;
    }
    ASSERT_EQ(calls.size(), 2u);
    LJSON& registration = calls[0].request;
    LJSON& report = calls[1].request;
    if (c.clinic) {
      EXPECT_EQ(registration.Get("clinicid").GetString(), u"clinic-A");
      EXPECT_EQ(registration.Get("doctorname").GetString(), u"医生 A");
      EXPECT_EQ(registration.Get("userguid").GetString(), u"A");
      EXPECT_EQ(registration.Get("mobile").GetString(), u"mobile-A");
      EXPECT_EQ(registration.Get("password").GetString(), u"secret-A") << "the password of A's own login";
      EXPECT_EQ(report.Get("saasClinicID").GetString(), u"clinic-A");
    } else {
      EXPECT_EQ(registration.Get("doctorGuid").GetString(), u"A");
      EXPECT_TRUE(report.Get("saasClinicID").IsEnd());
    }
  }
}
