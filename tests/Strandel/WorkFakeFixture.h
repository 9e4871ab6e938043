// Test helpers for the upload queue's work with the fake work server of tests/fakes/http_fake.py
// (which deciphers each request and logs every call with its members in received order) and the
// DICOM files that registration_files.py wrote. peer_study_registration.sh starts the fake, writes
// the files and runs the tests with FAKE_BASE and REGISTRATION_FILES set; run alone, they skip.
#pragma once

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "OVGeneral/ServiceConfig.h"
#include "JsonMembers.h"
#include "Strandel/UploadQueue.h"
#include "Strandel/UploadThread.h"
#include "UpQueueDataFixture.h"
#include "WebService/HttpClient.h"

// A queue whose current job the test sets and whose window messages it reads.
class RegistrationQueue : public LUploadQueue {
 public:
  void SetJob(LUpQueueData* job, int32_t workers = 0) {
    CurrentJob = job;
    WorkerCount = workers;
  }
  using LUploadQueue::AllWorkersDone;
  using LUploadQueue::CompleteJob;
  using LUploadQueue::CountProgress;
  std::vector<WideString> Sent() {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_;
  }

 protected:
  void Send(LUpQueueData*, const LJSON& message) override {
    std::lock_guard<std::mutex> guard(lock_);
    sent_.push_back(message.ToString());
  }

 private:
  std::mutex lock_;
  std::vector<WideString> sent_;
};

// One call as the fake logged it.
struct Call {
  WideString path, form;
  int64_t t = 0;
  LJSON request;
};

class WorkFakeTest : public UpQueueDataTest {
 protected:
  void SetUp() override {
    const char* base = std::getenv("FAKE_BASE");
    const char* files = std::getenv("REGISTRATION_FILES");
    if (!base || !files) GTEST_SKIP() << "FAKE_BASE not set (peer_study_registration.sh starts the fake)";
    base_ = AnsiString(base);
    files_ = files;
    UpQueueDataTest::SetUp();
    std::filesystem::create_directories(folder_.Path("module/conf"));
    TempFolder::WriteBytes(folder_.Path("module/conf/server.ini"),
                           "[server]\nMode=CBCT\nDistributionServer=" + base_ + "\n");
    config_ = std::make_unique<LServiceConfig>(folder_.Wide("module"));
    LUploadQueue::SetWorkServerConfig(config_.get());
    Fake("/fake/reset", u"");
    SetAccount(false);
  }
  void TearDown() override {
    LUploadQueue::SetWorkServerConfig(nullptr);
    GetUploadThread().SetLastAccount(LAccountInfo());
    UpQueueDataTest::TearDown();
  }

  void Fake(const std::string& path, const WideString& body) {
    LHttpClient http(base_ + AnsiString(path));
    http.Post(body);
  }
  std::deque<Call> Calls() {
    LHttpClient http(base_ + "/fake/calls");
    const WideString text = http.Get(u"");
    std::vector<WideString> lines;
    text.Split(lines, u'\n');
    std::deque<Call> calls;
    for (const WideString& line : lines) {
      if (line.empty()) continue;
      LJSON parsed;
      EXPECT_TRUE(parsed.Load(line));
      Call& call = calls.emplace_back();
      call.path = parsed.Get("path").GetString();
      call.form = parsed.Get("form").GetString();
      call.t = parsed.Get("t").GetInt64();
      call.request = parsed.Get("request");
    }
    return calls;
  }
  static void SetAccount(bool clinic) {
    LAccountInfo account;
    account.GUID = u"doctor-guid";
    account.isSaas = clinic;
    account.clinicid = u"clinic-9";
    account.doctorname = u"Dr Who";
    account.saaspassword = u"clinic-secret";
    account.doctormobile = u"13800000000";
    account.doctorid = u"doctor-id";
    GetUploadThread().SetLastAccount(account);
  }
  // A copy of one of the written files in the queue folder, where the queue keeps its objects.
  WideString File(const std::string& name) {
    const std::filesystem::path target = Queue("files") / name;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(files_ / name, target, std::filesystem::copy_options::overwrite_existing);
    return QueueWide("files/" + name);
  }
  std::unique_ptr<LUpQueueData> Job(const char16_t* modality, std::initializer_list<std::string> files) {
    auto job = std::make_unique<LUpQueueData>();
    job->StudyInstanceUID = u"job-study";
    job->Modality = modality;
    job->Manufacturer = u"Kept Maker";
    job->PatientName = u"张三";
    job->PatientSex = u"M";
    job->PatientAge = u"035Y";
    job->BirthDate = u"19900102";
    job->PatGuid = u"pat-guid";
    job->PatientID = u"pat-id";
    job->AccessionNumber = u"acc-1";
    job->StudyDatetime = u"2026-12-14 10:00:00";
    job->Toothkind = u"1";
    job->UploadMode = 1;
    job->OSSParam.Bucket = u"the-bucket";
    job->OSSParam.ObjType = u"OSS";
    for (const std::string& name : files) job->Files.push_back(File(name));
    job->FilesUpState.assign(job->Files.size(), 0);
    job->FileSize = static_cast<int32_t>(job->Files.size());
    job->state = LUpQueueData::kUploading;
    return job;
  }

  AnsiString base_;
  std::filesystem::path files_;
  std::unique_ptr<LServiceConfig> config_;
  RegistrationQueue queue_;
};

