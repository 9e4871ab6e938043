// A large object that goes to the store in parts, through the fault proxy in front of s3rver (S3)
// or of the OSS fake (OSS): an outage in the middle and a stop between parts leave the upload kept
// with the job, and the next try (after a stop, of the job read back from its record) sends only
// the parts the store lacks. A kept upload is continued only from the same bytes: a source made
// again (another size) or corrected (the same size) goes up anew, and the kept upload's abort goes
// through a client of its own, never the one of the upload that goes on. A completion whose answer
// was lost is looked at before anything is sent again, and another object of the same size found
// under the key is not taken for the source, by the queue's uploads in parts nor by the OSS client's
// own (a smaller object). A job with a kept upload that the list's
// delete command removes has its upload aborted on the store by the upload thread, never by the
// host's window thread; an abort that meets an outage waits, on disk across a restart too, and so
// does the listing of the uploads left under a stored object's key. Every
// case that stores the object reads it back and compares it with its source byte for byte. Run by
// peer_part_upload.sh (S3) and peer_part_upload_oss.sh (OSS); run alone, or without its store, a
// case skips.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "../WebService/FaultRules.h"
#include "CapturingLogSink.h"
#include "DicomSet/DataSetHandle.h"
#include "EnvText.h"
#include "Strandel/PartAborts.h"
#include "Strandel/QueueThread.h"
#include "Strandel/UploadQueue.h"
#include "SysUtils/Paths.h"
#include "SysUtils/RequestPacing.h"
#include "SysUtils/Thread.h"
#include "SysUtils/TimeScale.h"
#include "UploadListCommandsFixture.h"
#include "SysUtils/MemoryStream.h"
#include "WebService/HttpClient.h"
#include "WebService/OSSClient.h"
#include "WebService/ObjStorageParam.h"

namespace {

class SilentPartQueue : public LUploadQueue {
 public:
  using LUploadQueue::ProbeStored;

 protected:
  void Send(LUpQueueData*, const LJSON&) override {}
};

enum class PartStore { kS3, kOSS };

class PartUploadPeerTest : public UpQueueDataTest, public ::testing::WithParamInterface<PartStore> {
 protected:
  void SetUp() override {
    oss_ = GetParam() == PartStore::kOSS;
    const char* needed = oss_ ? "OSS_FAULT_PORT" : "S3_FAULT_ENDPOINT";
    if (Env("PART_WORK_DIR").empty() || Env(needed).empty())
      GTEST_SKIP() << "PART_WORK_DIR or " << needed << " not set (peer_part_upload" << (oss_ ? "_oss" : "") << ".sh sets up the store)";
    UpQueueDataTest::SetUp();
    work_ = Env("PART_WORK_DIR");
    rules_ = std::make_unique<FaultRules>(Env(oss_ ? "OSS_FAULT_RULES" : "S3_FAULT_RULES"));
    if (oss_) {
      host_ = Env("OSS_BUCKET") + "." + Env("OSS_DOMAIN");
      LHttpClient::SetCaFile(AnsiString(Env("OSS_CA")));
      LHttpClient::SetConnectTo(AnsiString(host_ + ":443:127.0.0.1:" + Env("OSS_FAULT_PORT")));
      account_ = {WideString(AnsiString(Env("OSS_KEY_ID"))), WideString(AnsiString(Env("OSS_SECRET"))),
                  WideString(AnsiString(Env("OSS_BUCKET"))), WideString(AnsiString(Env("OSS_DOMAIN"))), u"OSS", u""};
    } else {
      account_ = {u"S3RVER", u"S3RVER", u"dicom-test", WideString(AnsiString(Env("S3_FAULT_ENDPOINT"))), u"AWSS3", u""};
    }
    ForgetPartAborts();
    SetRules("[]");
  }
  void TearDown() override {
    if (work_.empty()) return;
    StopUploadThread();
    LUploadQueue::StopWorkers();
    ForgetPartAborts();
    if (oss_) {
      LHttpClient::SetConnectTo("");
      LHttpClient::SetCaFile("");
    }
    LSysConfig::SetModuleFolder(u"");
    UpQueueDataTest::TearDown();
  }
  // The job of one object; with a name, its file is a copy of big.dcm (or of the object named by
  // from beside it) of that name, which the case may replace.
  std::unique_ptr<LUpQueueData> BigJob(const std::string& copy = "", const std::string& from = "big.dcm") {
    source_ = work_ + "/big.dcm";
    if (!copy.empty()) {
      source_ = work_ + "/" + copy + ".dcm";
      std::filesystem::copy_file(work_ + "/" + from, source_, std::filesystem::copy_options::overwrite_existing);
    }
    auto job = std::make_unique<LUpQueueData>();
    job->StudyInstanceUID = u"part-study";
    job->Files.push_back(FromOsPath(source_));
    job->FilesUpState.push_back(0);
    job->FileSizes.push_back(static_cast<int32_t>(std::filesystem::file_size(source_)));
    job->OSSParam = account_;
    job->Start = true;
    return job;
  }
  // The job of count small objects of their own (each its own name in the store): the small one
  // under other SOP Instance UIDs, the files named after the case.
  std::unique_ptr<LUpQueueData> SmallObjects(const std::string& name, int count) {
    auto job = BigJob(name + "-0", "big.dcm-small.dcm");
    for (int i = 1; i < count; ++i) {
      const std::string copy = work_ + "/" + name + "-" + std::to_string(i) + ".dcm";
      dicom::DataSetHandle set(FromOsPath(source_));
      set.GetElement(0x00080018)->SetValue(LVariant(("1.2.826.0.1.3680043.9.151." + std::to_string(i)).c_str()));
      set.SaveToFile(AnsiString(copy.c_str()));
      job->Files.push_back(FromOsPath(copy));
      job->FilesUpState.push_back(0);
      job->FileSizes.push_back(static_cast<int32_t>(std::filesystem::file_size(copy)));
    }
    return job;
  }
  // The job's file replaced under its name in one rename, as the intake replaces a repeated object,
  // by big.dcm's variant (part_upload_object.py).
  void ReplaceSource(LUpQueueData& job, const std::string& variant) {
    std::filesystem::copy_file(work_ + "/big.dcm-" + variant + ".dcm", source_ + ".new",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(source_ + ".new", source_);
    job.FileSizes[0] = static_cast<int32_t>(std::filesystem::file_size(source_));
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // The object in the store, read back through the store's own GET, is the job's source byte for
  // byte.
  void ExpectStoredAsSource() {
    SetRules("[]");
    auto account = LObjStorageParam::Create(account_);
    const WideString name = account->GetCloudPath(WideString(AnsiString(Bytes(work_ + "/big.dcm.key"))));
    LMemoryStream stored;
    ASSERT_TRUE(account->GetStream(name, &stored, nullptr)) << "the object is not in the store";
    const std::string sent = Bytes(source_);
    const std::string got(reinterpret_cast<const char*>(stored.Memory()), static_cast<size_t>(stored.GetSize()));
    EXPECT_EQ(got.size(), sent.size()) << "the stored object's size";
    EXPECT_TRUE(got == sent) << "the stored object is not its source byte for byte";
  }
  // The pass ended with the job's object stored, the store holding its source and no upload.
  void ExpectPassStored(const LUpQueueData& job) {
    EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
    EXPECT_EQ(job.FilesStored[0], LUpQueueData::kStored);
    EXPECT_EQ(PendingOnStore(), 0u);
    ExpectStoredAsSource();
  }
  // big.dcm's variant under the source's key, sent whole in one PUT where the store's client can
  // (OSS); s3rver gives any object a plain MD5 as its ETag. The ETag is checked to be one.
  void PutWholeUnderTheKey(const std::string& variant) {
    SetRules("[]");
    auto account = LObjStorageParam::Create(account_);
    const WideString name = account->GetCloudPath(WideString(AnsiString(Bytes(work_ + "/big.dcm.key"))));
    LMemoryStream other;
    other.LoadFromFile(FromOsPath(work_ + "/big.dcm-" + variant + ".dcm"));
    ASSERT_EQ(other.GetSize(), std::filesystem::file_size(source_));
    LObjClient* client = account->GetClient();
    ASSERT_NE(client, nullptr);
    if (oss_) {
      auto* oss = dynamic_cast<LOSSClient*>(client);
      ASSERT_NE(oss, nullptr);
      ASSERT_TRUE(oss->UploadData(name, &other)) << oss->ErrorStr();
    } else {
      ASSERT_TRUE(client->PutStream(name, &other, nullptr)) << client->ErrorStr();
    }
    WideString etag;
    ASSERT_TRUE(client->GetMD5(name, etag));
    const std::string plain = std::regex_replace(std::string(AnsiString(etag)), std::regex("\""), "");
    ASSERT_TRUE(std::regex_match(plain, std::regex("[0-9A-Fa-f]{32}"))) << "not a plain MD5: " << plain;
  }
  // One upload the store takes: the pace it was asked at since it said it was busy ends.
  void StoreAnswersAgain() {
    SetRules("[]");
    auto account = LObjStorageParam::Create(account_);
    LMemoryStream bytes;
    bytes.SetSize(16);
    ASSERT_TRUE(account->GetClient()->PutStream(account->GetCloudPath(u"pace-reset.bin"), &bytes, nullptr))
        << account->GetClient()->ErrorStr();
  }
  // An upload begun on the store for another object and given up: its abort waits with the job.
  void AbortWaitingFor(LUpQueueData& job, const std::string& key) {
    auto account = LObjStorageParam::Create(account_);
    LObjClient* client = account->GetClient();
    ASSERT_NE(client, nullptr);
    const AnsiString id = client->InitiateMultipartUpload(AnsiString(key));
    ASSERT_FALSE(id.empty()) << client->ErrorStr();
    job.PartUploads.AbortLater(AnsiString(key), id);
  }
  void Arm(LUpQueueData& job) {
    queue_.PostCommand(115, &job);
    queue_.RunPendingCommands();
  }
  void WaitIdle() {
    for (int i = 0; i < queue_.GetWorkerCount(); ++i)
      while (LQueueThread::GetInstance(i)->Go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The pass ends; one that failed (a refused completion or a held part may use up its try window
  // on a loaded machine) is followed by the next, as the list's retry starts it.
  void WaitIdleThenRetryOnce(LUpQueueData& job) {
    WaitIdle();
    if (!LQueueThread::GetInstance(0)->Failed) return;
    Arm(job);
    WaitIdle();
  }
  static size_t KeptParts(const LUpQueueData& job) {
    LKeptUpload upload;
    return job.PartUploads.Find(0, upload) ? upload.etags.size() : 0;
  }
  // New rules for the proxy; the part PUTs are counted from here on.
  void SetRules(const std::string& json) {
    NoteAbortsAnswered();
    rules_->Set(json);
    if (oss_) fakeLogMark_ = FakeLines("log").size();
  }
  // The lines of one of the OSS fake's own listings (under /__fake/, past the proxy's rules).
  std::vector<std::string> FakeLines(const char* what) const {
    LHttpClient http(AnsiString("https://" + host_ + "/__fake/" + what));
    std::istringstream text(std::string(AnsiString(http.Get(WideString()))));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  // s3rver (3.7.1) has no AbortMultipartUpload: it answers the DELETE with 405 and keeps the
  // upload. In front of it the proxy answers the aborts as S3 does (204, after what other rules say
  // first), and an upload whose abort it answered so counts as gone.
  std::string AbortStandIn(const std::string& id) const {
    return oss_ ? "" : "," + FaultRules::Rule(id + "abort-stand-in", "DELETE", "uploadId=", "\"action\":\"status\",\"status\":204,\"bare\":true", 1000);
  }
  static std::set<std::string>& AbortedOnS3rver() {
    static std::set<std::string> ids;
    return ids;
  }
  // The upload ids of the aborts the stand-in answered since the rules were set.
  void NoteAbortsAnswered() const {
    if (oss_) return;
    std::istringstream log(rules_->Log());
    for (std::string line; std::getline(log, line);) {
      const size_t id = line.find("uploadId=");
      if (line.rfind("DELETE ", 0) != 0 || id == std::string::npos || line.find("abort-stand-in") == std::string::npos) continue;
      AbortedOnS3rver().insert(line.substr(id + 9, line.find_first_of(" &", id) - id - 9));
    }
  }
  // Multipart uploads begun on the store and neither completed nor aborted: on s3rver each has a
  // folder (named by its id) with a "key" file, the OSS fake lists them.
  size_t PendingOnStore() const {
    if (oss_) return FakeLines("uploads").size();
    NoteAbortsAnswered();
    size_t pending = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work_ + "/s3/store"))
      pending += entry.is_regular_file() && entry.path().filename() == "key" &&
                 !AbortedOnS3rver().count(entry.path().parent_path().filename().string());
    return pending;
  }
  // PUTs of the part that reached the store since the rules were set: the OSS fake's own log, the
  // proxy's log in front of s3rver.
  int PartsSent(int number) const {
    const std::string part = "partNumber=" + std::to_string(number) + "&";
    if (!oss_) return rules_->Requests({"PUT", part.c_str()});
    const std::vector<std::string> lines = FakeLines("log");
    int sent = 0;
    for (size_t i = fakeLogMark_; i < lines.size(); ++i)
      sent += lines[i].rfind("PUT ", 0) == 0 && lines[i].find(part) != std::string::npos;
    return sent;
  }
  // Part 2 hangs for a while on its first attempt (a slow line), and the workers are stopped
  // meanwhile: the upload is left between two parts, kept with the job, which the queue lets go.
  void StopBetweenParts(LUpQueueData& job, const std::string& rule) {
    SetRules("[" + FaultRules::Rule(rule, "PUT", "partNumber=2&", "\"action\":\"stall\",\"seconds\":3") + "]");
    Arm(job);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rules_->Served(rule) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(KeptParts(job), 1u);
    const auto stop = std::chrono::steady_clock::now();
    LUploadQueue::StopWorkers();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(30)) << "the stop waited for the whole object";
    ASSERT_GE(KeptParts(job), 1u);
    ASSERT_LT(KeptParts(job), static_cast<size_t>(kBigParts)) << "the stop did not end the upload between parts";
    EXPECT_NE(job.FilesStored[0], LUpQueueData::kStored);
    LetGo();  // as a quit does
  }
  // The next run: nothing in memory, the account from the server configuration, the aborts read
  // back from their file.
  void ReadBackAsTheNextRun() {
    ForgetPartAborts();
    auto account = std::make_shared<LOSSParam>();
    account->AccessKey = account_.AccessKey;
    account->AccessSecret = account_.AccessSecret;
    account->BucketDCM = account_.Bucket;
    account->Public = account_.Domain;
    account->OSSType = account_.ObjType;
    const WideString queue = QueueWide("");
    SetQueueSources([queue] { return queue; }, [account] { return account; });
    LoadPartAborts(QueueWide(std::string(AnsiString(WideString(kPartAbortsFile)))));
  }
  // An upload of the object begun on the store whose answer the job never had.
  void BeginUploadTheJobDoesNotKnow() {
    auto account = LObjStorageParam::Create(account_);
    const WideString name = account->GetCloudPath(WideString(AnsiString(Bytes(work_ + "/big.dcm.key"))));
    LObjClient* client = account->GetClient();
    ASSERT_NE(client, nullptr);
    ASSERT_FALSE(client->InitiateMultipartUpload(AnsiString(name)).empty()) << client->ErrorStr();
    ASSERT_EQ(PendingOnStore(), 1u);
  }
  // s3rver lists no uploads: the proxy lists them from its folder (a rule, with its comma after).
  std::string ListingStandIn(const std::string& id) const {
    return oss_ ? "" : FaultRules::Rule(id + "uploads", "GET", "uploads=", "\"action\":\"uploads\",\"store\":\"" + work_ + "/s3/store\"", 1000) + ",";
  }
  // The queue lets go of its job (before a case's job goes).
  void LetGo() {
    queue_.PostCommand(116, nullptr);
    queue_.RunPendingCommands();
  }
  // An upload thread as the library runs it (it sends the aborts handed over while it is idle).
  void StartUploadThread() {
    std::filesystem::create_directories(folder_.Path("root/module/Settings"));
    LSysConfig::SetModuleFolder(folder_.Wide("root/module"));
    if (!config_) config_ = std::make_unique<LServiceConfig>(folder_.Wide("root/module"));
    thread_ = new TestUploadThread(folder_.Wide("root/module"), *config_, record_);
    thread_->Start();
  }
  // The thread deletes itself once it ends: its end is awaited through the event taken first.
  void StopUploadThread() {
    if (!thread_) return;
    LEventObject finished = thread_->FinishedEvent();
    thread_->Stop();
    finished.Wait(LEventObject::INFINITE);
    thread_ = nullptr;
  }
  // The job listed as a waiting entry of a list, marked for the host's answer, and the list's
  // delete command (117) as the host sends it on its window thread; how long the command took.
  std::chrono::steady_clock::duration DeleteThroughTheList(std::unique_ptr<LUpQueueData> job) {
    CommandList list(QueueWide(""), folder_.Wide("root/module"), *thread_);
    job->state = LUpQueueData::kWaiting;
    LUpQueueData* entry = job.release();
    list.entries.push_back(entry);
    list.entryByStudy.emplace(entry->StudyInstanceUID, entry);
    list.SetPendingRow(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(list.Run(R"({"command":117})"), "null");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(list.entries.empty());
    EXPECT_FALSE(std::filesystem::exists(Queue("part-study_data.ini"))) << "the job's record went";
    return took;
  }
  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // 16 MiB in parts of 5 MiB: parts 1 to 4.
  static constexpr int kBigParts = 4;

  bool oss_ = false;
  std::string work_;
  std::string source_;
  std::string host_;
  size_t fakeLogMark_ = 0;
  LObjParam account_;
  std::unique_ptr<FaultRules> rules_;
  SilentPartQueue queue_;
  UploadThreadRecord record_;
  std::unique_ptr<LServiceConfig> config_;
  TestUploadThread* thread_ = nullptr;
};

TEST_P(PartUploadPeerTest, AnOutageInTheMiddleIsContinuedWithTheMissingPartsOnly) {
  auto job = BigJob();
  SetRules("[" + FaultRules::Rule("outage-part3", "PUT", "partNumber=3&", "\"action\":\"status\",\"status\":503", 1000) + "]");
  Arm(*job);
  WaitIdle();
  EXPECT_TRUE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(KeptParts(*job), 2u);
  EXPECT_EQ(PendingOnStore(), 1u) << "the upload waits on the store for its continuation";

  SetRules("[]");
  Arm(*job);
  WaitIdle();
  EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(job->FilesStored[0], LUpQueueData::kStored);
  EXPECT_EQ(PartsSent(1) + PartsSent(2), 0) << "parts the store has are not sent again";
  EXPECT_EQ(PartsSent(3), 1);
  EXPECT_EQ(PartsSent(4), 1);
  EXPECT_EQ(PendingOnStore(), 0u);
  ExpectStoredAsSource();
}

// A store that refuses every upload of a small object, as a gateway in front of it (a bare 502) or a
// store under maintenance (503) does: the bodies its requests carried reached nothing, so the tries
// of the file end with the try window, as in an outage, not after the last of them, and the failure
// the row shows names the store's answer. Once the store answers, the next pass stores the object.
TEST_P(PartUploadPeerTest, AStoreRefusingEverySmallUploadEndsTheTriesWithTheWindow) {
  const std::string id = GetParam() == PartStore::kOSS ? "oss-" : "s3-";
  auto job = BigJob("refused-small", "big.dcm-small.dcm");
  const struct {
    const char* name;
    const char* action;
  } refusals[] = {{"gateway-502", "\"action\":\"status\",\"status\":502,\"bare\":true"},
                  {"maintenance-503", "\"action\":\"status\",\"status\":503"}};
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    CapturingLogSink log;
    SetRules("[" + FaultRules::Rule(id + refusal.name, "PUT", "", refusal.action, 1000000) + "]");
    Arm(*job);
    WaitIdle();
    EXPECT_TRUE(LQueueThread::GetInstance(0)->Failed);
    int windowEnded = 0, lastTry = 0;
    for (const auto& r : log.Records()) {
      windowEnded += r.text.Contains(u"the try window passed without progress");
      lastTry += r.text == u"maybe something" + WideString(LQueueThread::kTries - 1);
    }
    EXPECT_EQ(windowEnded, 1) << "the refused bodies kept the tries going";
    EXPECT_EQ(lastTry, 0);
    EXPECT_TRUE(LQueueThread::GetInstance(0)->FailureText().Contains(u"上传文件错误"))
        << LQueueThread::GetInstance(0)->FailureText().ToUtf8();
  }
  SetRules("[]");
  Arm(*job);
  WaitIdle();
  ExpectPassStored(*job);
}

// A store that says it is busy to every upload (a gateway's bare 502, a 503, S3's 503 SlowDown with
// a Retry-After) while the workers have one small object each to send: the store is asked at its
// pace, the process's requests spaced by a pause of a second or more (the time-scaled first pause,
// or what the store asked for), not each worker's own burst. So the refused PUTs of the pass are
// bounded by the requests under way when the first answer came (one a worker) and one a pause over
// the pass's length, however fast the machine. The rows name the failure; once the store answers,
// every object is stored.
TEST_P(PartUploadPeerTest, ABusyStoreIsAskedAtItsPaceByAllWorkers) {
  const std::string id = GetParam() == PartStore::kOSS ? "oss-busy-" : "s3-busy-";
  auto job = BigJob("busy-0", "big.dcm-small.dcm");
  const int workers = LUploadQueue::kWorkers;
  for (int i = 1; i < workers; ++i) {
    const std::string copy = work_ + "/busy-" + std::to_string(i) + ".dcm";
    std::filesystem::copy_file(source_, copy, std::filesystem::copy_options::overwrite_existing);
    job->Files.push_back(FromOsPath(copy));
    job->FilesUpState.push_back(0);
    job->FileSizes.push_back(job->FileSizes[0]);
  }
  const struct {
    const char* name;
    const char* action;
    int64_t askedMs;  // the store's Retry-After
  } refusals[] = {{"gateway-502", "\"action\":\"status\",\"status\":502,\"bare\":true", 0},
                  {"maintenance-503", "\"action\":\"status\",\"status\":503", 0},
                  {"slow-down", "\"action\":\"status\",\"status\":503,\"code\":\"SlowDown\",\"headers\":{\"Retry-After\":\"3\"}", 3000}};
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    StoreAnswersAgain();
    job->FilesStored.assign(job->Files.size(), 0);
    SetRules("[" + FaultRules::Rule(id + refusal.name, "PUT", "", refusal.action, 1000000) + "]");
    const auto start = std::chrono::steady_clock::now();
    Arm(*job);
    WaitIdle();
    const int64_t tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const int64_t spacing = ScaledMs(std::max(LRequestPacing::kFirstPauseMs, refusal.askedMs));
    const int64_t most = workers + 1 + tookMs / spacing;
    const int refused = rules_->Served(id + refusal.name);
    EXPECT_LE(refused, most) << refused << " refused PUTs in " << tookMs << " ms, " << spacing << " ms apart at least";
    EXPECT_GE(refused, 1);
    EXPECT_TRUE(LQueueThread::GetInstance(0)->FailureText().Contains(u"上传文件错误"))
        << LQueueThread::GetInstance(0)->FailureText().ToUtf8();
  }
  SetRules("[]");
  Arm(*job);
  WaitIdleThenRetryOnce(*job);
  for (int i = 0; i < workers; ++i) EXPECT_EQ(job->FilesStored[i], LUpQueueData::kStored) << "file " << i;
  EXPECT_EQ(PendingOnStore(), 0u);
}

// One object's upload refused busy (503 SlowDown) five times in a row while the store takes the
// job's other objects: the store is at work, and the refused tries are no failure of the study. No
// failure goes to the list, no worker fails, and every object is stored once the refusals end.
TEST_P(PartUploadPeerTest, AnObjectRefusedWhileTheStoreTakesTheOthersIsNoFailure) {
  const std::string id = oss_ ? "oss-one-" : "s3-one-";
  auto job = SmallObjects("one", 2 * LUploadQueue::kWorkers);
  StoreAnswersAgain();
  SetRules("[" + FaultRules::Rule(id + "refused", "PUT", "", "\"action\":\"status\",\"status\":503,\"code\":\"SlowDown\",\"sticky\":true", 5) + "]");
  CapturingLogSink log;
  Arm(*job);
  WaitIdle();
  EXPECT_GE(rules_->Served(id + "refused"), 1);
  for (int i = 0; i < LUploadQueue::kWorkers; ++i) EXPECT_FALSE(LQueueThread::GetInstance(i)->Failed) << "worker " << i;
  for (size_t i = 0; i < job->Files.size(); ++i) EXPECT_EQ(job->FilesStored[i], LUpQueueData::kStored) << "file " << i;
  // The job has no window here: what the workers post to it is dropped, and logged so.
  int posted = 0;
  for (const auto& r : log.Records()) posted += r.text.Contains(u"message dropped, command 3507");
  EXPECT_EQ(posted, 0) << "a failure went to the list";
  EXPECT_EQ(PendingOnStore(), 0u);
}

// A job that failed because its store was busy is started as a probe of the store: one try of one
// object not yet stored, by one worker. While the store refuses, the probe fails, that object the
// only one asked for; once the store takes it, the job goes on with every worker and every object
// is stored.
TEST_P(PartUploadPeerTest, AProbeOfABusyStoreIsOneObjectAndTheJobGoesOnOnceTheStoreTakesIt) {
  const std::string id = oss_ ? "oss-probe-" : "s3-probe-";
  auto job = SmallObjects("probe", LUploadQueue::kWorkers + 1);
  StoreAnswersAgain();
  SetRules("[" + FaultRules::Rule(id + "busy", "PUT", "", "\"action\":\"status\",\"status\":503,\"code\":\"SlowDown\"", 1000000) + "]");
  job->Probe = true;
  Arm(*job);
  EXPECT_EQ(queue_.GetWorkerCount(), 1);
  WaitIdle();
  EXPECT_TRUE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_TRUE(LQueueThread::GetInstance(0)->FailedForOutage()) << "a busy store is an outage, probed again";
  std::set<std::string> asked;
  std::istringstream log(rules_->Log());
  for (std::string line; std::getline(log, line);)
    if (line.rfind("PUT ", 0) == 0) asked.insert(line.substr(4, line.find(' ', 4) - 4));
  EXPECT_EQ(asked.size(), 1u) << rules_->Log();
  EXPECT_GE(rules_->Served(id + "busy"), 1);
  for (size_t i = 0; i < job->Files.size(); ++i) EXPECT_EQ(job->FilesStored[i], 0) << "file " << i;

  SetRules("[]");
  job->Probe = true;
  Arm(*job);
  WaitIdle();
  EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(job->FilesStored[0], LUpQueueData::kStored);
  ASSERT_TRUE(queue_.ProbeStored(job.get())) << "the store took the probe's object";
  EXPECT_FALSE(job->Probe.load());
  EXPECT_EQ(queue_.GetWorkerCount(), LUploadQueue::kWorkers);
  WaitIdle();
  for (size_t i = 0; i < job->Files.size(); ++i) EXPECT_EQ(job->FilesStored[i], LUpQueueData::kStored) << "file " << i;
  EXPECT_EQ(PendingOnStore(), 0u);
}

TEST_P(PartUploadPeerTest, AStopEndsBetweenPartsAndTheReloadedJobSendsTheRest) {
  auto job = BigJob();
  job->Save();
  StopBetweenParts(*job, GetParam() == PartStore::kOSS ? "oss-slow-part2" : "s3-slow-part2");
  const size_t kept = KeptParts(*job);

  // A new run: the job as its record gives it back.
  auto reloaded = std::make_unique<LUpQueueData>();
  reloaded->LoadDataFromIni(u"part-study");
  reloaded->Start = true;
  // No secret is stored with a job: the server configuration gives them back in a real run.
  reloaded->OSSParam.AccessKey = account_.AccessKey;
  reloaded->OSSParam.AccessSecret = account_.AccessSecret;
  EXPECT_EQ(KeptParts(*reloaded), kept);
  SetRules("[]");
  Arm(*reloaded);
  WaitIdle();
  EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(reloaded->FilesStored[0], LUpQueueData::kStored);
  for (int part = 1; part <= kBigParts; ++part)
    EXPECT_EQ(PartsSent(part), part <= static_cast<int>(kept) ? 0 : 1) << "part " << part;
  EXPECT_EQ(PendingOnStore(), 0u);
  ExpectStoredAsSource();
}

// The host deletes the row of a job whose upload was left between parts. The command returns at
// once, while the store takes seconds to answer the abort: the upload thread sends it, and the
// store keeps nothing of the upload.
TEST_P(PartUploadPeerTest, ADeletedJobsKeptUploadIsAbortedOffTheWindowThread) {
  const std::string id = GetParam() == PartStore::kOSS ? "oss-" : "s3-";
  auto job = BigJob();
  job->Save();
  StopBetweenParts(*job, id + "slow-part2-delete");
  ASSERT_EQ(PendingOnStore(), 1u);
  StartUploadThread();
  SetRules("[" + FaultRules::Rule(id + "slow-abort", "DELETE", "uploadId=", "\"action\":\"stall\",\"seconds\":3") +
           AbortStandIn(id + "delete-") + "]");
  const auto took = DeleteThroughTheList(std::move(job));
  EXPECT_LT(took, std::chrono::seconds(1)) << "the delete command waited on the store";
  EXPECT_TRUE(WaitFor([&] { return PendingOnStore() == 0; })) << "the upload was not aborted:\n" << rules_->Log();
  EXPECT_TRUE(WaitFor([] { return PartAbortsWaiting() == 0; }));
  EXPECT_GE(rules_->Served(id + "slow-abort"), 1) << "the abort went out while the store was slow";
  EXPECT_FALSE(std::filesystem::exists(Queue(std::string(AnsiString(WideString(kPartAbortsFile)))))) << "nothing waits on disk";
}

// The abort of a deleted job meets an outage: it waits in the queue folder's file, the run ends,
// and the next run reads it back (its keys from the account, which names the same store) and sends
// it once the store answers.
TEST_P(PartUploadPeerTest, AnAbortThatMeetsAnOutageWaitsOnDiskAcrossARestart) {
  const std::string id = GetParam() == PartStore::kOSS ? "oss-" : "s3-";
  auto job = BigJob();
  job->Save();
  StopBetweenParts(*job, id + "slow-part2-restart");
  ASSERT_EQ(PendingOnStore(), 1u);
  StartUploadThread();
  SetRules("[" + FaultRules::Rule(id + "abort-outage", "DELETE", "uploadId=", "\"action\":\"status\",\"status\":503", 100000) + "]");
  DeleteThroughTheList(std::move(job));
  const std::filesystem::path file = Queue(std::string(AnsiString(WideString(kPartAbortsFile))));
  EXPECT_TRUE(WaitFor([&] { return rules_->Served(id + "abort-outage") > 0; }));
  EXPECT_EQ(PartAbortsWaiting(), 1u);
  EXPECT_TRUE(std::filesystem::exists(file));
  const std::string written = PartAbortLines(QueueWide(std::string(AnsiString(WideString(kPartAbortsFile)))));
  EXPECT_NE(written.find("|"), std::string::npos) << "one abort is written";
  EXPECT_EQ(written.find(std::string(AnsiString(account_.Domain))), std::string::npos) << "the store is not named in clear";
  EXPECT_EQ(written.find(std::string(AnsiString(account_.AccessSecret))), std::string::npos) << "no key is written";
  StopUploadThread();
  EXPECT_EQ(PendingOnStore(), 1u);

  ReadBackAsTheNextRun();
  EXPECT_EQ(PartAbortsWaiting(), 1u);
  SetRules("[" + AbortStandIn(id + "restart-").substr(oss_ ? 0 : 1) + "]");
  StartUploadThread();
  EXPECT_TRUE(WaitFor([&] { return PendingOnStore() == 0; })) << "the upload was not aborted:\n" << rules_->Log();
  EXPECT_TRUE(WaitFor([] { return PartAbortsWaiting() == 0; }));
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A kept ETag that is not the stored part's, and not the digest the part was sent with: the ETag
// of a store that gives other ETags than MD5s (an encrypted bucket's), whatever its form, so the
// kept parts are judged by their digests and continued. The store refuses the completion: the
// refused upload is aborted and the object goes up anew, every part. s3rver completes whatever
// ETags it is given, so this is the OSS fake's case.
TEST_P(PartUploadPeerTest, AKeptETagThatIsNotTheStoredPartsStartsOverAndAbortsTheKeptUpload) {
  if (!oss_) GTEST_SKIP() << "s3rver does not check the ETags of a completion";
  struct Case {
    const char* name;
    const char* etag;
    bool refused;  // by the store at the completion
  };
  for (const Case& c : {Case{"digest", "\"00000000000000000000000000000000\"", true},
                        Case{"other-form", "\"etag-of-another-part\"", true}}) {
    SCOPED_TRACE(c.name);
    auto job = BigJob();
    job->Save();
    ASSERT_NO_FATAL_FAILURE(StopBetweenParts(*job, std::string("oss-slow-part2-refused-") + c.name));
    LKeptUpload kept;
    ASSERT_TRUE(job->PartUploads.Find(0, kept));
    kept.etags[0] = c.etag;
    job->PartUploads.Keep(0, kept);
    SetRules("[]");
    Arm(*job);
    WaitIdleThenRetryOnce(*job);
    EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
    EXPECT_EQ(job->FilesStored[0], LUpQueueData::kStored);
    // With a refusal, the parts after the kept ones for the refused upload, then all of them for
    // the new one.
    for (int part = 1; part <= kBigParts; ++part)
      EXPECT_EQ(PartsSent(part), c.refused && part > static_cast<int>(kept.etags.size()) ? 2 : 1) << "part " << part;
    EXPECT_EQ(PendingOnStore(), 0u) << "the kept upload was aborted";
    EXPECT_FALSE(job->PartUploads.AbortsWaiting());
    ExpectStoredAsSource();
    LetGo();
  }
}

// The store no longer knows the kept upload (aborted behind the job's back, or expired by the
// bucket's rules): a part answered NoSuchUpload ends it, and the object goes up anew instead of
// failing at every try. s3rver stores parts of any upload id, so this is the OSS fake's case.
TEST_P(PartUploadPeerTest, AnUploadTheStoreNoLongerKnowsStartsOver) {
  if (!oss_) GTEST_SKIP() << "s3rver takes parts of any upload id";
  auto job = BigJob();
  job->Save();
  StopBetweenParts(*job, "oss-slow-part2-unknown");
  LKeptUpload kept;
  ASSERT_TRUE(job->PartUploads.Find(0, kept));
  LOSSClient client(AnsiString(account_.Domain), AnsiString(account_.Bucket), AnsiString(account_.AccessKey),
                    AnsiString(account_.AccessSecret));
  client.InitiateMultipartUpload(kept.key, kept.uploadId);
  ASSERT_TRUE(client.AbortMultipartUpload()) << client.ErrorStr();
  SetRules("[]");
  Arm(*job);
  WaitIdle();
  LKeptUpload now;
  EXPECT_FALSE(job->PartUploads.Find(0, now) && now.uploadId == kept.uploadId) << "the unknown upload is still kept";
  // The failed part may have used up the pass's try window (a loaded machine): the next pass, as
  // the list's retry starts it, goes on with a new upload.
  if (LQueueThread::GetInstance(0)->Failed) {
    Arm(*job);
    WaitIdle();
  }
  EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(job->FilesStored[0], LUpQueueData::kStored);
  for (int part = 1; part <= kBigParts; ++part) EXPECT_GE(PartsSent(part), 1) << "part " << part;
  EXPECT_EQ(PendingOnStore(), 0u);
  ExpectStoredAsSource();
}

// A kept upload is continued while the abort of another upload waits with the job: the abort goes
// out once the store answered the first part, through a client of its own, and the parts after it
// and the completion still go to the continued upload. An abort of the continued upload itself,
// which a record written by an earlier version may hold beside it, is dropped, not sent.
TEST_P(PartUploadPeerTest, AnAbortWaitingWhileAKeptUploadIsContinuedLeavesTheUploadAlone) {
  const std::string id = oss_ ? "oss-" : "s3-";
  auto job = BigJob();
  job->Save();
  StopBetweenParts(*job, id + "slow-part2-waiting-abort");
  const size_t kept = KeptParts(*job);
  AbortWaitingFor(*job, "given-up/other.dcm");
  LKeptUpload continued;
  ASSERT_TRUE(job->PartUploads.Find(0, continued));
  job->PartUploads.AbortLater(continued.key, continued.uploadId);
  ASSERT_EQ(PendingOnStore(), 2u);
  SetRules("[" + AbortStandIn(id + "waiting-abort-").substr(oss_ ? 0 : 1) + "]");
  Arm(*job);
  WaitIdle();
  EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(job->FilesStored[0], LUpQueueData::kStored);
  for (int part = 1; part <= kBigParts; ++part)
    EXPECT_EQ(PartsSent(part), part <= static_cast<int>(kept) ? 0 : 1) << "part " << part;
  EXPECT_FALSE(job->PartUploads.AbortsWaiting());
  EXPECT_EQ(PendingOnStore(), 0u) << "the given-up upload was aborted, the continued one completed";
  ExpectStoredAsSource();
}

// A power cut made the object's copy again, another size, after its upload was kept: the kept
// upload is not continued and waits for its abort; the new upload meets an outage (the store
// answers 503 to its third part for a while) and is continued by the next try. The abort went out
// on a client of its own: every part of the new upload went to it, and the store keeps nothing of
// the old one.
TEST_P(PartUploadPeerTest, ASourceMadeAgainAfterAPowerCutGoesUpAnewThroughALaterOutage) {
  const std::string id = oss_ ? "oss-" : "s3-";
  auto job = BigJob("made-again");
  job->Save();
  StopBetweenParts(*job, id + "slow-part2-made-again");
  ReplaceSource(*job, "longer");
  SetRules("[" + FaultRules::Rule(id + "made-again-outage", "PUT", "partNumber=3&", "\"action\":\"status\",\"status\":503", 1000) +
           AbortStandIn(id + "made-again-") + "]");
  Arm(*job);
  WaitIdle();
  EXPECT_TRUE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(KeptParts(*job), 2u) << "the new upload is kept up to the outage";
  EXPECT_EQ(PendingOnStore(), 1u) << "only the new upload waits on the store";

  SetRules("[]");
  Arm(*job);
  WaitIdle();
  EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(job->FilesStored[0], LUpQueueData::kStored);
  EXPECT_EQ(PartsSent(1) + PartsSent(2), 0) << "the new upload's parts the store has are not sent again";
  EXPECT_EQ(PendingOnStore(), 0u);
  EXPECT_FALSE(job->PartUploads.AbortsWaiting());
  ExpectStoredAsSource();
}

// The device sends the object again, corrected, the same size (a patient name of the same length),
// while its upload is kept: the copy that goes up is the corrected one, never the old parts with
// the new ones; the old upload is aborted. The kept parts' digests find it, whether the intake's
// replacement told the job or not (the note lost with a run that ended).
TEST_P(PartUploadPeerTest, ACorrectedSameSizeResendIsNotSplicedWithTheKeptParts) {
  const std::string id = oss_ ? "oss-" : "s3-";
  for (const bool told : {true, false}) {
    SCOPED_TRACE(told ? "the intake's replacement tells the job" : "the digests find it");
    const std::string name = told ? "told" : "found";
    auto job = BigJob("corrected-" + name);
    job->Save();
    ASSERT_NO_FATAL_FAILURE(StopBetweenParts(*job, id + "slow-part2-corrected-" + name));
    ReplaceSource(*job, "corrected");
    // Told or not, the kept upload stays until the next try has checked its parts.
    const size_t kept = KeptParts(*job);
    if (told) job->FileReplaced(job->Files[0]);
    EXPECT_EQ(KeptParts(*job), kept);
    EXPECT_FALSE(job->PartUploads.AbortsWaiting());
    SetRules("[" + AbortStandIn(id + "corrected-" + name + "-").substr(oss_ ? 0 : 1) + "]");
    Arm(*job);
    WaitIdle();
    EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
    EXPECT_EQ(job->FilesStored[0], LUpQueueData::kStored);
    for (int part = 1; part <= kBigParts; ++part) EXPECT_EQ(PartsSent(part), 1) << "part " << part;
    EXPECT_EQ(PendingOnStore(), 0u) << "the old upload was aborted";
    ExpectStoredAsSource();
    LetGo();
  }
}

// The device sends the object again while a worker continues its kept upload: the store holds
// the part the worker sends until the repeat's copy has replaced the file under its name (one
// rename, then the job is told, as the intake does). The worker's copy is the old one: the upload
// is left between parts and the file is taken again from its new bytes, whose check against the
// kept parts decides. The same bytes continue the kept upload (no kept part goes again, nothing
// ends it); corrected bytes of the same size abort it and go up anew. The store ends with the
// repeat's bytes.
TEST_P(PartUploadPeerTest, ARepeatWhileAKeptUploadIsContinuedEndsWithTheRepeatsBytes) {
  const std::string id = oss_ ? "oss-" : "s3-";
  struct Case {
    const char* name;
    const char* variant;  // of big.dcm; none: the same bytes again
  };
  for (const Case& c : {Case{"same", nullptr}, Case{"corrected", "corrected"}}) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("repeat-") + c.name;
    auto job = BigJob(name);
    job->Save();
    ASSERT_NO_FATAL_FAILURE(StopBetweenParts(*job, id + "slow-part2-" + name));
    const size_t kept = KeptParts(*job);
    const std::string repeat = source_ + ".repeat";
    std::filesystem::copy_file(c.variant ? work_ + "/big.dcm-" + c.variant + ".dcm" : work_ + "/big.dcm", repeat,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string held = id + "held-" + name;
    SetRules("[" + FaultRules::Rule(held, "PUT", "partNumber=" + std::to_string(kept + 1) + "&", "\"action\":\"stall\",\"seconds\":3", 2) +
             (c.variant ? AbortStandIn(id + name + "-") : "") + "]");
    Arm(*job);
    ASSERT_TRUE(WaitFor([&] { return rules_->Served(held) > 0; })) << rules_->Log();
    std::filesystem::rename(repeat, source_);
    job->FileReplaced(job->Files[0]);
    WaitIdleThenRetryOnce(*job);
    EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
    EXPECT_EQ(job->FilesStored[0], LUpQueueData::kStored);
    for (int part = 1; part <= kBigParts; ++part) {
      if (!c.variant && part <= static_cast<int>(kept)) EXPECT_EQ(PartsSent(part), 0) << "kept part " << part << " went again";
      else EXPECT_GE(PartsSent(part), 1) << "part " << part;
    }
    EXPECT_FALSE(job->PartUploads.AbortsWaiting());
    EXPECT_EQ(PendingOnStore(), 0u);
    ExpectStoredAsSource();
    LetGo();
  }
}

// The store completes the object but its answer is lost (the line breaks after the answer's
// head): a retry of the completion finds no such upload (OSS) or is refused as a repeat (s3rver
// answers 500). The object is looked at (two HEADs: its size and its ETag): it is whole, the file
// is stored, and no part is sent again.
TEST_P(PartUploadPeerTest, ALostCompletionAnswerIsLookedAtBeforeAnythingIsSentAgain) {
  const std::string id = oss_ ? "oss-" : "s3-";
  auto job = BigJob();
  SetRules("[" + FaultRules::Rule(id + "lost-completion", "POST", "uploadId=", "\"action\":\"close\",\"after\":0") + "]");
  Arm(*job);
  WaitIdle();
  EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(job->FilesStored[0], LUpQueueData::kStored);
  for (int part = 1; part <= kBigParts; ++part) EXPECT_EQ(PartsSent(part), 1) << "part " << part;
  EXPECT_LE(rules_->Requests({"HEAD "}), 2) << rules_->Log();
  EXPECT_EQ(PendingOnStore(), 0u);
  ExpectStoredAsSource();
}

// The store began an upload of the object whose answer never came back (the power went before its
// id was kept, or the client sent the start again after a lost answer): the job knows nothing of
// it. Once the object is stored whole, the store's uploads of its key are listed and that one is
// aborted too, instead of lying on the store for good.
TEST_P(PartUploadPeerTest, AnUploadWhoseStartWasNeverAnsweredIsAbortedOnceTheObjectIsStored) {
  const std::string id = oss_ ? "oss-" : "s3-";
  auto job = BigJob();
  ASSERT_NO_FATAL_FAILURE(BeginUploadTheJobDoesNotKnow());
  SetRules("[" + ListingStandIn(id) + AbortStandIn(id).substr(oss_ ? 0 : 1) + "]");
  Arm(*job);
  WaitIdle();
  ExpectPassStored(*job);
}

// The same, while the store refuses to list the uploads of the key (an outage at that moment):
// the listing waits beside the aborts, on disk (the store and the key not in clear), and is asked
// again by the upload thread while the store refuses, and again after a restart; once the store
// lists them, the upload whose start was never answered is aborted and the listing is dropped.
TEST_P(PartUploadPeerTest, AListingRefusedOnceTheObjectIsStoredIsAskedAgainAcrossARestart) {
  const std::string id = oss_ ? "oss-" : "s3-";
  auto job = BigJob();
  ASSERT_NO_FATAL_FAILURE(BeginUploadTheJobDoesNotKnow());
  const std::string refused = id + "listing-refused";
  // Not the OSS fake's own listing of the uploads (/__fake/uploads), which goes through the proxy.
  const char* listing = oss_ ? "?uploads&" : "uploads=";
  SetRules("[" + FaultRules::Rule(refused, "GET", listing, "\"action\":\"status\",\"status\":503", 100000) + "]");
  Arm(*job);
  WaitIdle();
  EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(job->FilesStored[0], LUpQueueData::kStored);
  EXPECT_EQ(PendingOnStore(), 1u);
  EXPECT_EQ(PartAbortsWaiting(), 1u) << "the listing waits";
  const WideString path = QueueWide(std::string(AnsiString(WideString(kPartAbortsFile))));
  const std::string written = PartAbortLines(path, u"listings");
  EXPECT_NE(written.find("="), std::string::npos) << "the listing is written";
  EXPECT_EQ(written.find(std::string(AnsiString(account_.Domain))), std::string::npos) << "the store is not named in clear";
  EXPECT_EQ(written.find(Bytes(work_ + "/big.dcm.key")), std::string::npos) << "the key is not in clear";
  EXPECT_EQ(written.find(std::string(AnsiString(account_.AccessSecret))), std::string::npos) << "no key is written";
  const int asked = rules_->Served(refused);
  StartUploadThread();
  EXPECT_TRUE(WaitFor([&] { return rules_->Served(refused) > asked; })) << "the listing is asked again";
  StopUploadThread();
  EXPECT_EQ(PendingOnStore(), 1u);

  ReadBackAsTheNextRun();
  EXPECT_EQ(PartAbortsWaiting(), 1u);
  SetRules("[" + ListingStandIn(id + "restart-") + AbortStandIn(id + "restart-").substr(oss_ ? 0 : 1) + "]");
  StartUploadThread();
  EXPECT_TRUE(WaitFor([&] { return PendingOnStore() == 0; })) << "the upload was not aborted:\n" << rules_->Log();
  EXPECT_TRUE(WaitFor([] { return PartAbortsWaiting() == 0; }));
  EXPECT_FALSE(std::filesystem::exists(Queue(std::string(AnsiString(WideString(kPartAbortsFile))))));
  ExpectStoredAsSource();
}

// Keys that may write but not list the uploads begun: the store refuses the listing of a stored
// object's uploads with 403. That refusal holds for good, so the listing is dropped at once, with a
// level-2 line that names the right the keys lack, instead of waiting on disk for ever; so is one
// an earlier run left waiting (the store was away then), once the store refuses it so.
TEST_P(PartUploadPeerTest, AListingRefusedForWantOfRightsIsDroppedNamingTheRight) {
  const std::string id = oss_ ? "oss-" : "s3-";
  const char* listing = oss_ ? "?uploads&" : "uploads=";
  const std::string right = oss_ ? "oss:ListMultipartUploads" : "s3:ListBucketMultipartUploads";
  const WideString path = QueueWide(std::string(AnsiString(WideString(kPartAbortsFile))));
  const std::string denied = "\"action\":\"status\",\"status\":403,\"code\":\"AccessDenied\"";
  const auto namedRight = [&](const CapturingLogSink& log) {
    int lines = 0;
    for (const auto& r : log.Records())
      lines += r.level == 2 && r.text.find(WideString(AnsiString(right))) != WideString::npos;
    return lines;
  };
  {
    CapturingLogSink log;
    auto job = BigJob();
    SetRules("[" + FaultRules::Rule(id + "listing-denied", "GET", listing, denied, 100000) + "]");
    Arm(*job);
    WaitIdle();
    // Setting the rules anew checks that the store was asked for the listing.
    ExpectPassStored(*job);
    EXPECT_EQ(PartAbortsWaiting(), 0u) << "a listing the keys may never have waits";
    EXPECT_FALSE(std::filesystem::exists(Queue(std::string(AnsiString(WideString(kPartAbortsFile))))));
    EXPECT_EQ(namedRight(log), 1) << "no level-2 line names " << right;
    LetGo();
  }
  // An earlier run's listing: the store was away when the object was stored.
  auto job = BigJob();
  SetRules("[" + FaultRules::Rule(id + "listing-away", "GET", listing, "\"action\":\"status\",\"status\":503", 100000) + "]");
  Arm(*job);
  WaitIdle();
  ASSERT_EQ(PartAbortsWaiting(), 1u) << "the listing waits";
  LetGo();
  ReadBackAsTheNextRun();
  ASSERT_EQ(PartAbortsWaiting(), 1u);
  CapturingLogSink log;
  SetRules("[" + FaultRules::Rule(id + "listing-denied-later", "GET", listing, denied, 100000) + "]");
  StartUploadThread();
  EXPECT_TRUE(WaitFor([] { return PartAbortsWaiting() == 0; })) << "the refused listing still waits";
  StopUploadThread();
  EXPECT_FALSE(std::filesystem::exists(Queue(std::string(AnsiString(WideString(kPartAbortsFile))))));
  EXPECT_EQ(namedRight(log), 1) << "no level-2 line names " << right;
}

// An object of the source's size but with other bytes already lies under the key (a copy sent
// before, corrected since) when the completion's answer is lost, the completion never reaching the
// store. The object the look finds has a plain MD5 as its ETag (one PUT's; s3rver gives one for a
// completed upload too): it is compared with the source's and found to be another, so the upload
// stays kept, and once the store answers, the next try sends the completion again (no part) and
// the store holds the source.
TEST_P(PartUploadPeerTest, ALostCompletionOverAnotherObjectOfTheSameSizeIsNotTakenAsStored) {
  const std::string id = oss_ ? "oss-" : "s3-";
  auto job = BigJob();
  PutWholeUnderTheKey("corrected");
  SetRules("[" + FaultRules::Rule(id + "completion-never-arrives", "POST", "uploadId=", "\"action\":\"stall\",\"seconds\":0", 100000) + "]");
  Arm(*job);
  // Once the store was looked at, the completion gets through.
  EXPECT_TRUE(WaitFor([&] { return rules_->Requests({"HEAD "}) > 0; })) << rules_->Log();
  SetRules("[]");
  WaitIdleThenRetryOnce(*job);
  EXPECT_FALSE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_EQ(job->FilesStored[0], LUpQueueData::kStored);
  for (int part = 1; part <= kBigParts; ++part) EXPECT_EQ(PartsSent(part), 0) << "part " << part;
  EXPECT_EQ(PendingOnStore(), 0u);
  ExpectStoredAsSource();
}

// The source's own bytes already lie whole under the key (sent before, by a run that lost power
// after its completion) when this upload's completion never reaches the store: the look takes the
// object as stored, and the upload left behind is aborted, not left pending on the store.
TEST_P(PartUploadPeerTest, AnObjectFoundWholeAfterALostCompletionLeavesNoUploadPending) {
  const std::string id = oss_ ? "oss-" : "s3-";
  auto job = BigJob();
  std::filesystem::copy_file(work_ + "/big.dcm", work_ + "/big.dcm-same.dcm", std::filesystem::copy_options::overwrite_existing);
  PutWholeUnderTheKey("same");
  SetRules("[" + FaultRules::Rule(id + "completion-lost-over-whole", "POST", "uploadId=", "\"action\":\"stall\",\"seconds\":0", 100000) +
           AbortStandIn(id + "whole-") + "]");
  Arm(*job);
  WaitIdle();
  ExpectPassStored(*job);
}

// The look's HEADs and GETs see an ETag that says nothing of the object's bytes (an encrypted
// bucket's, a store's own).
std::string OpaqueETags(const std::string& id) {
  const std::string etag = "\"etag\":\"\\\"v2-encrypted-object\\\"\"";
  return "," + FaultRules::Rule(id + "opaque-head", "HEAD", "", "\"action\":\"etag\"," + etag, 1000) + "," +
         FaultRules::Rule(id + "opaque-get", "GET", "", "\"action\":\"etag\"," + etag, 1000);
}

// The proxy's log shows the look's HEAD with that ETag and a GET after it: the object was read back.
bool ReadBackAfterTheLook(const std::string& log) {
  std::istringstream lines(log);
  bool looked = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("HEAD ", 0) == 0 && line.find(" etag ") != std::string::npos) looked = true;
    if (looked && line.rfind("GET ", 0) == 0 && line.find(" etag ") != std::string::npos) return true;
  }
  return false;
}

// When the completion never reaches the store, an object whose ETag says nothing of its bytes lies
// under the key. The look reads it back: the source's own bytes are taken as stored (no part sent
// again, the upload left behind aborted); another object of the same size is not, and once the store
// answers, the completion goes alone and the store holds the source.
TEST_P(PartUploadPeerTest, ALostCompletionOverAnObjectWhoseETagSaysNothingIsReadBack) {
  const std::string id = oss_ ? "oss-" : "s3-";
  {
    SCOPED_TRACE("the source's own bytes");
    auto job = BigJob();
    std::filesystem::copy_file(work_ + "/big.dcm", work_ + "/big.dcm-same.dcm", std::filesystem::copy_options::overwrite_existing);
    PutWholeUnderTheKey("same");
    SetRules("[" + FaultRules::Rule(id + "opaque-completion-lost", "POST", "uploadId=", "\"action\":\"stall\",\"seconds\":0", 100000) +
             AbortStandIn(id + "opaque-") + OpaqueETags(id + "whole-") + "]");
    Arm(*job);
    WaitIdle();
    EXPECT_TRUE(ReadBackAfterTheLook(rules_->Log())) << rules_->Log();
    for (int part = 1; part <= kBigParts; ++part) EXPECT_EQ(PartsSent(part), 1) << "part " << part;
    ExpectPassStored(*job);
    // The queue still names the job as its current one: it lets go before the job goes, or the
    // next job's start would pause a freed one.
    LetGo();
  }
  {
    SCOPED_TRACE("another object of the same size");
    auto job = BigJob();
    PutWholeUnderTheKey("corrected");
    SetRules("[" + FaultRules::Rule(id + "opaque-completion-never", "POST", "uploadId=", "\"action\":\"stall\",\"seconds\":0", 100000) +
             OpaqueETags(id + "other-") + "]");
    Arm(*job);
    // Before its first part the queue compresses the large object, which on a loaded machine has
    // taken minutes.
    EXPECT_TRUE(WaitFor([&] { return ReadBackAfterTheLook(rules_->Log()); }, std::chrono::seconds(240))) << rules_->Log();
    SetRules("[]");
    WaitIdleThenRetryOnce(*job);
    for (int part = 1; part <= kBigParts; ++part) EXPECT_EQ(PartsSent(part), 0) << "part " << part;
    ExpectPassStored(*job);
  }
}

// The store swallows every completion, never answering: after the first try every part is kept,
// so the tries after it send nothing of the file, only the completion again. They end as an
// outage's do, once the try window passed without the file moving; at one try a pause at least,
// no more than the window holds, far fewer than the tries a moving file gets. The file fails with
// the completion's failure shown (not the look's "not found"), nothing taken as stored, and the
// next pass, once the store answers, sends the completion alone.
TEST_P(PartUploadPeerTest, ACompletionNeverAnsweredFailsTheFileWithinTheTriesOfAnOutage) {
  const std::string id = oss_ ? "oss-" : "s3-";
  auto job = BigJob();
  // An earlier case's copy of the source under the key would be found whole by the look.
  {
    auto account = LObjStorageParam::Create(account_);
    ASSERT_TRUE(account->GetClient()->DeleteFile(account->GetCloudPath(WideString(AnsiString(Bytes(work_ + "/big.dcm.key"))))));
  }
  CapturingLogSink log;
  const auto tries = [&] {
    int count = 0;
    for (const CapturedLogRecord& r : log.Records())
      count += r.tag == WideString(u"LQueueThread::Process") && r.text.find(u"maybe something") == 0;
    return count;
  };
  SetRules("[" + FaultRules::Rule(id + "completion-swallowed", "POST", "uploadId=", "\"action\":\"stall\",\"seconds\":0", 100000) + "]");
  Arm(*job);
  WaitIdle();
  EXPECT_TRUE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_NE(job->FilesStored[0], LUpQueueData::kStored);
  EXPECT_EQ(KeptParts(*job), static_cast<size_t>(kBigParts)) << "the parts stay kept for the next pass";
  EXPECT_GE(tries(), 1);
  EXPECT_LT(tries(), LQueueThread::kTries / 2) << "the completion's bytes were taken for the file moving";
  EXPECT_TRUE(log.Contains(u"the try window passed without progress"));
  EXPECT_EQ(LQueueThread::GetInstance(0)->FailureText().find(u"上传文件错误"), 0u) << "the failure is not shown";
  // The completion's own failure is what the row says, not the answer of the look after it.
  EXPECT_EQ(LQueueThread::GetInstance(0)->FailureText().find(u"not found"), std::u16string::npos)
      << AnsiString(LQueueThread::GetInstance(0)->FailureText());

  SetRules("[]");
  Arm(*job);
  WaitIdle();
  ExpectPassStored(*job);
  for (int part = 1; part <= kBigParts; ++part) EXPECT_EQ(PartsSent(part), 0) << "part " << part;
}

// The store takes the completion and never answers, in real time (peer_part_completion_window.sh
// runs it at time scale 1; at any other scale it skips): the completion is given up within the
// outage window, not after minutes of silent requests sent again, and the file fails with its parts
// kept for the next pass. The bound leaves room for a loaded machine, far below one silent request
// of an ordinary transfer.
TEST_P(PartUploadPeerTest, ACompletionTheStoreNeverAnswersIsGivenUpWithinTheOutageWindow) {
  if (TimeScale() != 1) GTEST_SKIP() << "a real-time case (peer_part_completion_window.sh)";
  const std::string id = oss_ ? "oss-" : "s3-";
  auto job = BigJob();
  {
    auto account = LObjStorageParam::Create(account_);
    account->GetClient()->DeleteFile(account->GetCloudPath(WideString(AnsiString(Bytes(work_ + "/big.dcm.key")))));
  }
  const std::string rule = id + "completion-silent";
  SetRules("[" + FaultRules::Rule(rule, "POST", "uploadId=", "\"action\":\"stall\",\"seconds\":900", 100000) + "]");
  Arm(*job);
  ASSERT_TRUE(WaitFor([&] { return rules_->Served(rule) > 0; }, std::chrono::seconds(120))) << "no completion was sent";
  const auto silent = std::chrono::steady_clock::now();
  const bool ended = WaitFor([&] { return !LQueueThread::GetInstance(0)->Go; }, std::chrono::seconds(55));
  const auto held = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - silent).count();
  if (!ended) LUploadQueue::StopWorkers();
  EXPECT_TRUE(ended) << "the completion nobody answers held the file for more than 55 s";
  std::printf("the never-answered completion held the file %lld s\n", static_cast<long long>(held));
  EXPECT_TRUE(LQueueThread::GetInstance(0)->Failed);
  EXPECT_NE(job->FilesStored[0], LUpQueueData::kStored);
  EXPECT_EQ(KeptParts(*job), static_cast<size_t>(kBigParts)) << "the parts stay kept for the next pass";
  LetGo();
}

// An object below the smallest part of the queue's uploads in parts goes up by the OSS client's own
// upload in parts. An object of its size with other bytes lies under the key when the completion
// never reaches the store: the client does not take that object for the file, the try fails, and
// the worker's next try, once the store answers, leaves the file's bytes on the store. (The S3
// client takes no object for the file without its completion's answer.)
TEST_P(PartUploadPeerTest, TheOSSClientsOwnUploadInPartsDoesNotTakeAnotherObjectOfTheSameSizeForTheFile) {
  if (!oss_) GTEST_SKIP() << "the OSS client's own upload in parts";
  auto job = BigJob("mid-source", "big.dcm-mid.dcm");
  PutWholeUnderTheKey("mid-corrected");
  SetRules("[" + FaultRules::Rule("oss-own-completion-never-arrives", "POST", "uploadId=", "\"action\":\"stall\",\"seconds\":0", 100000) + "]");
  Arm(*job);
  // Once the store was looked at, the completion gets through.
  EXPECT_TRUE(WaitFor([&] { return rules_->Requests({"HEAD "}) > 0; })) << rules_->Log();
  SetRules("[]");
  WaitIdleThenRetryOnce(*job);
  ExpectPassStored(*job);
}

// A kept upload the store gives up on, left between two parts and continued: its every completion
// is answered as the case's store answers (a dropped upload's NoSuchUpload with keys that may only
// write, so that the look's HEAD is refused; a 500 as s3rver gives for an upload it does not know),
// the other uploads' are not. Passes run as the list's retries start them until one stores the
// file: the kept upload starts over rather than being sent for ever, and no pass is taken for a
// refusal of the account. The upload given up is not left pending: its abort goes out where the
// store may still hold it; the store only pretended to have dropped it, so it is ended here before
// the store is counted.
struct GivenUpUpload {
  const char* name;
  const char* completion;  // the completion's answer
  bool headRefused;        // keys that may only write: every HEAD is refused
  bool abortQueued;        // the store may still hold it: its abort goes out
};

TEST_P(PartUploadPeerTest, AnUploadTheStoreGaveUpOnStartsOverInsteadOfFailingForEver) {
  const GivenUpUpload cases[] = {
      {"dropped-write-only", "\"action\":\"status\",\"status\":404,\"code\":\"NoSuchUpload\"", true, false},
      {"completion-500", "\"action\":\"status\",\"status\":500,\"code\":\"InternalError\"", false, true},
  };
  const std::string store = oss_ ? "oss-" : "s3-";
  for (const GivenUpUpload& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = store + c.name;
    auto job = BigJob();
    {
      auto account = LObjStorageParam::Create(account_);
      account->GetClient()->DeleteFile(account->GetCloudPath(WideString(AnsiString(Bytes(work_ + "/big.dcm.key")))));
    }
    job->Save();
    StopBetweenParts(*job, id + "-slow-part2");
    LKeptUpload given;
    ASSERT_TRUE(job->PartUploads.Find(0, given));
    const std::string old = std::string(given.uploadId);
    std::string rules = "[" + FaultRules::Rule(id + "-completion", "POST", "uploadId=" + old, c.completion, 100000);
    if (c.headRefused)
      rules += "," + FaultRules::Rule(id + "-head", "HEAD", "/", "\"action\":\"status\",\"status\":403,\"code\":\"AccessDenied\"", 100000);
    if (c.abortQueued) rules += AbortStandIn(id);
    SetRules(rules + "]");
    bool stored = false;
    for (int pass = 0; pass < 8 && !stored; ++pass) {
      Arm(*job);
      WaitIdle();
      EXPECT_TRUE(LQueueThread::GetInstance(0)->Refusal.empty()) << "taken for the account's refusal: "
                                                                  << AnsiString(LQueueThread::GetInstance(0)->Refusal);
      stored = !LQueueThread::GetInstance(0)->Failed;
    }
    if (!stored) {
      ADD_FAILURE() << "the given-up upload was sent again at every pass: " << rules_->Log().substr(0, 2000);
      LetGo();
      continue;
    }
    EXPECT_EQ(job->FilesStored[0], LUpQueueData::kStored);
    LKeptUpload now;
    EXPECT_FALSE(job->PartUploads.Find(0, now)) << "an upload is still kept";
    for (int part = 1; part <= kBigParts; ++part) EXPECT_GE(PartsSent(part), 1) << "part " << part;
    if (!c.abortQueued) {
      SetRules("[" + AbortStandIn(id + "-pretended").substr(oss_ ? 0 : 1) + "]");
      auto account = LObjStorageParam::Create(account_);
      EXPECT_TRUE(SendAbort(*account->GetClient(), given.key, given.uploadId));
    }
    EXPECT_EQ(PendingOnStore(), 0u);
    ExpectStoredAsSource();
    LetGo();
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, PartUploadPeerTest, ::testing::Values(PartStore::kS3, PartStore::kOSS),
                         [](const ::testing::TestParamInfo<PartStore>& info) { return info.param == PartStore::kOSS ? "OSS" : "S3"; });

}  // namespace
