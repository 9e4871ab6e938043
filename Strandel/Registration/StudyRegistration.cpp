// Registration of the current job's study with the work server: the request operation of the
// queue, the start registration of CR studies, and the registration of CT and other studies.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "DicomSet/DataSetHandle.h"
#include "DicomSet/Tags.h"
#include "DicomSet/ValueRecord.h"
#include "OVGeneral/OVHttpClient.h"
#include "OVGeneral/ServiceConfig.h"
#include "Strandel/AccountInfo.h"
#include "Strandel/Commands.h"
#include "Strandel/DicomText.h"
#include "Strandel/StudyAccount.h"
#include "Strandel/ToothID.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadQueue.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/JsonNode.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"
#include "WebService/ServerFailureText.h"

namespace {

using namespace dicom::tag;

constexpr char16_t kFileLockedError[] = u"上传文件错误，请确认文件是否存在或者被锁定！";
constexpr char16_t kNetworkError[] = u"上传检查信息错误，请确认网络是否正常！";
constexpr char16_t kRegistrationRefused[] = u"上传检查信息错误：";
constexpr char16_t kUnreadableAnswer[] = u"服务器应答不是 JSON，服务可能正在维护";

std::atomic<LServiceConfig*> workServerConfig{nullptr};


// The elements of the file before its pixel data, which hold all a registration reads of it: a
// large object is never loaded whole for its UIDs. Null when the file is missing, empty or could
// not be read (a failure of the read logged under the tag).
std::unique_ptr<dicom::DataSetHandle> ReadHeader(const WideString& path, const char16_t* tag) {
  try {
    if (!FileExists(path)) return nullptr;
    LFileStream file(path, CFile::modeRead | CFile::shareDenyNone);
    if (file.GetSize() == 0) return nullptr;
    return dicom::DataSetHandle::ReadBefore(file, dicom::kPixelDataTag);
  }
  LOG_CATCH_ALL(tag)
  return nullptr;
}

// The job's file i is set aside, gone or empty: the workers set the empty ones aside and name the
// gone ones, so a registration neither reads nor names them, and they cost no other object of the
// study its registration.
bool Unusable(LUpQueueData& job, size_t i) {
  if (i < job.FilesStored.size() && std::atomic_ref<uint8_t>(job.FilesStored[i]).load() == LUpQueueData::kSetAside)
    return true;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(ToOsPath(job.Files[i]), error);
  return error || size == 0;
}

// The values of one registration from the job, its own account (never whoever is logged in now)
// and the installation's identity.
struct Registration {
  LUpQueueData& job;
  LAccountInfo account;
  WideString version;
  WideString deviceID;
  LJSON request;

  Registration(LUpQueueData& j, const LAccountInfo& a) : job(j), account(a) {
    LUploadThread& thread = GetUploadThread();
    version = thread.Version();
    deviceID = thread.DeviceID();
  }
  void Text(const char* name, const WideString& value) { request[name].SetString(value); }
  void Number(const char* name, int32_t value) { request[name].SetInt(value); }
  // The six members from "deviceType" to "SeriesUID" that end the common part of every
  // registration.
  void DeviceAndStudyMembers(const WideString& progress, const WideString& manufacturer, const WideString& studyUID,
                             const WideString& seriesUID) {
    Text("deviceType", u"Upload_" + version);
    Text("DeviceID", deviceID);
    Text("progress", progress);
    Text("Manufacturer", manufacturer);
    Text("StudyUID", studyUID);
    Text("SeriesUID", seriesUID);
  }
  // Members 1 to 26 of a clinic account's registration (CR and CT alike).
  void ClinicMembers(const WideString& progress, const WideString& manufacturer, const WideString& studyUID,
                     const WideString& seriesUID) {
    Number("saas", 1);
    Text("clinicid", account.clinicid);
    Text("doctorname", account.doctorname);
    Text("password", account.saaspassword);
    Text("mobile", account.doctormobile);
    Text("userguid", account.doctorid);
    Text("StudyDate", job.StudyDatetime);
    Text("patientIdentity", job.PatGuid);
    Text("PatientName", job.PatientName);
    Text("PatientSex", job.PatientSex);
    Text("PatientAge", job.PatientAge);
    Text("Birthday", job.BirthDate);
    Text("MatchPatientID", u"0");
    Text("AccessionNumber", job.AccessionNumber);
    Text("studyID", job.AccessionNumber);
    Text("patientID", job.PatientID);
    Text("phototime", job.StudyDatetime);
    Text("Modality", job.Modality);
    Text("OSSType", job.OSSParam.ObjType);
    Text("OSSBucket", job.OSSParam.Bucket);
    DeviceAndStudyMembers(progress, manufacturer, studyUID, seriesUID);
  }
  // The run of members from "patName" to "SeriesUID" that the registrations of other accounts
  // share (CR and CT alike).
  void DoctorMembers(const WideString& progress, const WideString& manufacturer, const WideString& studyUID,
                     const WideString& seriesUID) {
    Text("patName", job.PatientName);
    Text("patSex", job.PatientSex);
    Text("patBirthday", job.BirthDate);
    Text("patage", job.PatientAge);
    Text("phototime", job.StudyDatetime);
    Text("OSSType", job.OSSParam.ObjType);
    DeviceAndStudyMembers(progress, manufacturer, studyUID, seriesUID);
  }
  // One "file" entry: the members every registration shares, in their order. Its Modality is its
  // object's own: a study may hold objects of several modalities (a pano beside a CBCT volume).
  LJSON& FileEntry(const WideString& studyUID, const WideString& seriesUID, const WideString* sopUID,
                   const WideString& modality) {
    LJSON& entry = *request["file"].AddItem();
    entry["cloudname"].SetString(u"");
    entry["StudyUID"].SetString(studyUID);
    entry["SeriesUID"].SetString(seriesUID);
    if (sopUID) entry["SopUID"].SetString(*sopUID);
    entry["Modality"].SetString(modality);
    entry["OSSBucket"].SetString(job.OSSParam.Bucket);
    return entry;
  }
};

// The job's StudyUID and SeriesUID, when either is empty, from the file; the state file keeps them.
void FillStudyUIDs(LUpQueueData& job, const WideString& study, const WideString& series) {
  if (!job.StudyUID.empty() && !job.SeriesUID.empty()) return;
  job.StudyUID = study;
  job.SeriesUID = series;
  job.SaveState();
}

}  // namespace

void LUploadQueue::SetWorkServerConfig(LServiceConfig* config) { workServerConfig = config; }

bool LUploadQueue::PostOVWork(WideString command, LJSON& request, LJSON& response) {
  return PostOVWork(std::move(command), request, response, TryHooks{});
}

namespace {

thread_local bool lastAnswerUnreadable = false;
thread_local WideString lastNoAnswer;

}  // namespace

bool LUploadQueue::LastAnswerUnreadable() { return lastAnswerUnreadable; }

WideString LUploadQueue::UnansweredReason(LJSON& response) {
  // The last try's: an answer kept from an earlier try is not what the server said last.
  if (!lastNoAnswer.empty()) return lastNoAnswer;
  const bool object = response.Type() == kJsonObject;
  const WideString info = object ? response.Get("info").GetString().TrimRight() : WideString();
  if (!info.empty()) return info;
  if (LastAnswerUnreadable()) return kUnreadableAnswer;
  return object && !response.Get("code").IsEnd() ? UnexplainedRefusal(response.Get("code").GetInt()) : WideString();
}

bool LUploadQueue::PostOVWork(WideString command, LJSON& request, LJSON& response, const TryHooks& hooks) {
  constexpr char16_t kTag[] = u"LUploadQueue::PostOVWork";
  lastAnswerUnreadable = false;
  lastNoAnswer.clear();
  LServiceConfig* config = workServerConfig.load();
  LOVHttpClient client(0, config ? *config : LServiceConfig::GetInstance());
  request["command"].SetString(command);
  for (int32_t attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Log(1, kTag, command + u", Retry " + WideString(attempt));
    if (hooks.before) hooks.before();
    bool taken = false;
    if (hooks.waiting) {
      // The request and the answer are the try's alone until it ends; the caller's work goes on.
      std::future<bool> answer = std::async(std::launch::async, [&] { return client.Post_Enc(request, response); });
      while (answer.wait_for(std::chrono::milliseconds(ScaledMs(500))) != std::future_status::ready) hooks.waiting();
      taken = answer.get();
    } else {
      taken = client.Post_Enc(request, response);
    }
    if (hooks.after) hooks.after(client.LastOutcome());
    if (taken) return true;
    lastAnswerUnreadable = client.LastAnswerUnreadable();
    lastNoAnswer = client.LastNoAnswerReason();
    SleepScaled(1000);
  }
  // The clinic password stays out of the log.
  LJSON logged;
  logged = request;
  if (!logged.Get("password").IsEnd()) logged.Get("password").SetString(u"");
  Log(2, kTag, command + u" Failed, " + client.GetUrlText() + u", request: " + logged.ToString() + u", response: " +
                   response.ToString());
  return false;
}

bool LUploadQueue::StudyAccountOfJob(LUpQueueData* job, LAccountInfo& account) {
  WideString awaited;
  if (StudyAccountOf(*job, GetUploadThread(), account, &awaited)) return true;
  SetErrorInfo(job, AccountWaitText(awaited), false);
  SendError(job, job->StudyInstanceUID);
  Log(1, u"LUploadQueue::StudyAccountOfJob", u"The study waits for its account's login (" + awaited + u"): " +
                                                 job->StudyInstanceUID);
  FailJob();
  return false;
}

void LUploadQueue::SendError(LUpQueueData* job, const WideString& studyUID, int32_t imageCount) {
  LJSON message;
  message["command"].SetInt(cmd::kStatusText);
  message["StudyUID"].SetString(studyUID);
  message["message"].SetString(job->ErrorInfo);
  if (imageCount >= 0) message["ImageCount"].SetInt(imageCount);
  Send(job, message);
}

void LUploadQueue::FailOnUnreadableFile(LUpQueueData* job, const WideString& path, const char16_t* tag,
                                        bool countRetry) {
  SetErrorInfo(job, kFileLockedError, countRetry);
  SendError(job, job->StudyInstanceUID);
  Log(2, tag, path + u" fileSize=0 error!");
  FailJob();
}

void LUploadQueue::FailOnRefusedRegistration(LUpQueueData* job, const WideString& studyUID, int32_t imageCount,
                                             const char16_t* tag, LJSON& response, const WideString& logText) {
  // A refusal the work server explains ("诊所账户已停用"), or says nothing of, a page that is no
  // answer of it, an HTTP failure or its silence is no fault of the clinic's network: the row says
  // why, in the room its two lines have.
  const WideString reason = UnansweredReason(response);
  SetErrorInfo(job, reason.empty() ? WideString(kNetworkError) : kRegistrationRefused + reason, true);
  SendError(job, studyUID, imageCount);
  Log(2, tag, logText);
  SleepScaled(1000);
  FailJob();
}

bool LUploadQueue::PostRegistration(LUpQueueData* job, const char16_t* command, LJSON& request, LJSON& response) {
  TryHooks hooks;
  hooks.before = [job] {
    if (job->RegistrationSent) return;
    job->RegistrationSent = true;
    if (!job->SaveState())
      Log(2, u"LUploadQueue::PostRegistration", u"The registration is sent unrecorded: " + job->StudyUID);
  };
  hooks.after = [job](LOVHttpClient::Outcome outcome) {
    if (outcome != LOVHttpClient::Outcome::kNotTaken) return;
    job->RegistrationSent = false;
    job->SaveState();
  };
  // The workers store the job's files while the work server answers (which may take long): their
  // marks are recorded meanwhile, so that a run ended now stores none of those objects again.
  hooks.waiting = [this, job] { SaveStoredMarks(job, false); };
  return PostOVWork(command, request, response, hooks);
}

bool LUploadQueue::StartCRUpload() {
  constexpr char16_t kTag[] = u"LUploadQueue::StartCRUpload";
  LUpQueueData* const job = CurrentJob;
  if (!job) return false;
  LAccountInfo account;
  if (!StudyAccountOfJob(job, account)) return false;
  Registration reg(*job, account);
  const bool clinic = reg.account.isSaas;
  WideString study;
  bool first = true;
  // The images this registration names, marked once the work server took them.
  std::vector<size_t> named;
  for (size_t i = 0; i < job->Files.size(); ++i) {
    // Images registered before (a late image of a CR study reopens its job, also while the
    // earlier ones are still being stored) are known to the server, and the files of uploaded ones
    // may be gone: only the new ones are registered.
    if (i < job->FilesRegistered.size() && job->FilesRegistered[i]) continue;
    if (i < job->FilesUpState.size() && std::atomic_ref<uint8_t>(job->FilesUpState[i]).load()) continue;
    if (Unusable(*job, i)) continue;
    named.push_back(i);
    const WideString& path = job->Files[i];
    const std::unique_ptr<dicom::DataSetHandle> header = ReadHeader(path, kTag);
    if (!header) {
      FailOnUnreadableFile(job, path, kTag, true);
      return false;
    }
    dicom::DataSetHandle& set = *header;
    study = DicomText(set, kStudyInstanceUID);
    const WideString series = DicomText(set, kSeriesInstanceUID);
    const WideString sop = DicomText(set, kSOPInstanceUID);
    const WideString manufacturer = DicomText(set, kManufacturer);
    const AnsiString teeth = ToothID::ToFDIList(AnsiString(DicomText(set, kBodyPartExamined)));
    if (!clinic) job->Manufacturer = manufacturer;
    FillStudyUIDs(*job, study, series);
    if (first && clinic) {
      reg.ClinicMembers(u"0", manufacturer, study, series);
      reg.Text("toothkind", job->Toothkind);
      reg.Number("UploadMode", job->UploadMode);
    } else if (first) {
      reg.Text("doctorGuid", reg.account.GUID);
      reg.Text("Modality", job->Modality);
      reg.Text("ID", u"0");
      reg.Text("thirdGUID", job->AccessionNumber);
      reg.Text("studyID", job->AccessionNumber);
      reg.Text("patguid", job->PatGuid);
      reg.Text("patientID", job->PatientID);
      reg.DoctorMembers(u"0", manufacturer, study, series);
      reg.Number("saas", 1);
      reg.Text("toothkind", job->Toothkind);
      reg.Number("UploadMode", job->UploadMode);
    }
    LJSON& entry = reg.FileEntry(study, series, &sop, DicomText(set, kModality));
    entry["scantime"].SetString(job->StudyDatetime);
    entry["toothid"].SetString(WideString(teeth));
    entry["toothkind"].SetString(job->Toothkind);
    entry["scanMode"].SetString(u"0");
    first = false;
  }
  // Every image is known to the server already.
  if (named.empty()) return true;
  LJSON response;
  if (!PostRegistration(job, clinic ? u"/saastool/savecrdata" : u"/cr/uploadtoolssavecr", reg.request, response)) {
    FailOnRefusedRegistration(job, study, -1, kTag, response,
                              WideString(clinic ? u"Saas提交CR索引失败：" : u"提交CR索引失败：") + study + u" - " +
                                  response.ToString());
    return false;
  }
  job->FilesRegistered.resize(job->Files.size(), 0);
  for (size_t i : named) job->FilesRegistered[i] = 1;
  // Saved before the images' upload goes on: a run that ends later resumes without them.
  job->SaveStoredMarks();
  job->OrderGuid = response.Get("list").Get("orderguid").GetString();
  Log(0, kTag,
      WideString(clinic ? u"Saas savecrdata CR success, Bucket:" : u"savecr success, Bucket:") + job->OSSParam.Bucket +
          u", orderguid: " + job->OrderGuid + u", Modality: " + job->Modality);
  return true;
}

bool LUploadQueue::StartCTUpload() {
  constexpr char16_t kTag[] = u"LUploadQueue::StartCTUpload";
  LUpQueueData* const job = CurrentJob;
  if (!job) return false;
  if (job->Position < 0 || static_cast<size_t>(job->Position) >= job->Files.size()) {
    SetErrorInfo(job, u"CT上传文件错误，文件数量为0", false);
    SendError(job, job->StudyInstanceUID);
    Log(2, kTag, u"fileSize=0 error!");
    FailJob();
    return false;
  }
  size_t index = static_cast<size_t>(job->Position);
  if (index < job->FilesUpState.size() && std::atomic_ref<uint8_t>(job->FilesUpState[index]).load()) return true;
  // The study's UIDs come from its first object from Position on that is there. With none there
  // at all, the gone ones are what fails the job.
  const size_t none = job->Files.size();
  const auto firstUsable = [job, none](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (!Unusable(*job, i)) return i;
    return none;
  };
  size_t first = firstUsable(index, none);
  // Else a stored object's file (kept until the job completes) tells them.
  if (first == none) first = firstUsable(0, index);
  if (first == none) {
    // Nothing to register from: the files that are there are damaged (set aside or empty).
    std::vector<WideString> damaged;
    for (size_t i = 0; i < none; ++i) {
      const uint8_t mark = i < job->FilesStored.size() ? job->FilesStored[i] : uint8_t{0};
      if (mark == LUpQueueData::kSetAside || (mark == 0 && FileExists(job->Files[i]))) damaged.push_back(job->Files[i]);
    }
    if (FailUnstoredJob(job, damaged, job->MissingFiles())) return false;
  } else {
    index = first;
  }
  const WideString& path = job->Files[index];
  const std::unique_ptr<dicom::DataSetHandle> header = ReadHeader(path, kTag);
  if (!header) {
    // The start check leaves RetryCount as it is.
    FailOnUnreadableFile(job, path, kTag, false);
    return false;
  }
  FillStudyUIDs(*job, DicomText(*header, kStudyInstanceUID), DicomText(*header, kSeriesInstanceUID));
  if (job->Modality == u"CT") return DBSave(0);
  return true;
}

bool LUploadQueue::DBSave(int32_t progress) {
  constexpr char16_t kTag[] = u"LUploadQueue::DBSave";
  LUpQueueData* const job = CurrentJob;
  if (!job) return false;
  const bool ct = job->Modality == u"CT";
  struct FileUIDs {
    WideString study, series, sop, modality;
  };
  std::vector<FileUIDs> uids;
  if (!ct) {
    for (const WideString& path : job->Files) {
      if (!FileExists(path)) continue;
      const std::unique_ptr<dicom::DataSetHandle> header = ReadHeader(path, kTag);
      if (!header) {
        FailOnUnreadableFile(job, path, kTag, true);
        return false;
      }
      dicom::DataSetHandle& set = *header;
      uids.push_back({DicomText(set, kStudyInstanceUID), DicomText(set, kSeriesInstanceUID),
                      DicomText(set, kSOPInstanceUID), DicomText(set, kModality)});
    }
  }
  LAccountInfo account;
  if (!StudyAccountOfJob(job, account)) return false;
  Registration reg(*job, account);
  const bool clinic = reg.account.isSaas;
  const WideString progressText(progress);
  if (clinic) {
    reg.ClinicMembers(progressText, job->Manufacturer, job->StudyUID, job->SeriesUID);
    reg.Number("imageNumber", job->FileSize);
    reg.Text("iscloudct", WideString(job->IsCloudCT.load()));
    reg.Number("UploadMode", job->UploadMode);
  } else {
    reg.Text("doctorGuid", reg.account.GUID);
    reg.Text("Modality", job->Modality);
    reg.Text("thirdGUID", job->AccessionNumber);
    reg.Text("PatGuid", job->PatGuid);
    reg.Text("patientID", job->PatientID);
    reg.Text("patientIdentity", job->PatientID);
    reg.DoctorMembers(progressText, job->Manufacturer, job->StudyUID, job->SeriesUID);
    reg.Number("UploadMode", job->UploadMode);
    reg.Text("iscloudct", WideString(job->IsCloudCT.load()));
  }
  if (ct) {
    // The study's CT series, which the job's SeriesUID names.
    reg.FileEntry(job->StudyUID, job->SeriesUID, nullptr, job->Modality);
  } else {
    for (const FileUIDs& file : uids) reg.FileEntry(file.study, file.series, &file.sop, file.modality);
  }
  LJSON response;
  if (!PostRegistration(job, clinic ? u"/saastool/savectdata" : u"/cbct/savectdata", reg.request, response)) {
    // Only the 3507 of an account that is not a clinic's counts the images.
    FailOnRefusedRegistration(job, job->StudyUID, clinic ? -1 : job->FileSize, kTag, response,
                              WideString(clinic ? u"Saas提交CT索引失败：" : u"提交CT索引失败：") + job->StudyUID + u" - " +
                                  response.ToString());
    return false;
  }
  const WideString described = u"StudyUID:" + job->StudyUID + u", SeriesUID:" + job->SeriesUID + u", Modality: " + job->Modality;
  if (clinic)
    Log(0, kTag, u"Saas savectdata success, Bucket:" + job->OSSParam.Bucket + described);
  else
    Log(0, kTag, u"savectdata success, Bucket:" + job->OSSParam.Bucket + u", " + described);
  return true;
}
