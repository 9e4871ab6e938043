// The upload step of the queue thread: the current job's start registration, its progress as the
// workers hand back files, and its final registration and completion.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "Strandel/AccountInfo.h"
#include "Strandel/Commands.h"
#include "Strandel/PartAborts.h"
#include "Strandel/QueueThread.h"
#include "Strandel/StudyAccount.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadQueue.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"

namespace {

constexpr char16_t kUploadStepTag[] = u"LUploadQueue::UploadQueue_Upload";
constexpr char16_t kProgressError[] = u"提交检查信息错误，请查看网络是否正常！";
constexpr char16_t kProgressRefused[] = u"提交检查信息错误：";


// The two members a clinic account adds to the final progress requests: the study's account's.
void AddClinic(LJSON& request, const LAccountInfo& account) {
  if (!account.isSaas) return;
  request["isSaasTool"].SetInt(1);
  request["saasClinicID"].SetString(account.clinicid);
}

WideString ExceptionText(const std::exception& e) { return WideString(e.what()); }

}  // namespace

bool LUploadQueue::UploadQueue_Upload() {
  LUpQueueData* const job = CurrentJob;
  if (!job) {
    Busy = false;
    return false;
  }
  Busy = true;
  if (HandBackEmptyJob(job)) return false;
  const auto failed = [job](const char16_t* tag, const WideString& text) {
    Log(2, tag, text + job->StudyUID + u"," + job->PatientName);
  };
  try {
    // The account was filled when the job started, before its workers: they copy it while they
    // run, so it is not written again here.
    if (!job->Start) {
      // A study is never registered without the patient and modality its objects carry.
      job->TakeIdentityFromObjects();
      const bool cr = job->Modality == u"CR";
      // An earlier run that ended while the start registration awaited its answer cannot tell
      // whether the work server took it: it is sent again (a study listed twice can be mended on
      // the server, a study it never heard of is lost to it).
      if (job->RegistrationSent)
        Log(1, kUploadStepTag, u"Start registration of an earlier run unanswered, sent again: " + job->StudyUID);
      if (!(cr ? StartCRUpload() : StartCTUpload())) {
        Log(2, kUploadStepTag, cr ? u"StartCRUpload Failed!" : u"StartCTUpload Failed!");
        return false;
      }
      job->Start = true;
      job->RegistrationSent = false;
      job->SaveState();
    }
    if (job->SpeedSize == 0) job->BeginTime = LDateTime::Now();
  } catch (const std::exception& e) {
    failed(u"LUploadQueue::UploadQueue_Upload1", ExceptionText(e));
  } catch (...) {
    failed(u"LUploadQueue::UploadQueue_Upload1", u"An unknown exception error!");
  }

  SleepScaled(200);
  int32_t handled = kWait;
  try {
    if (ProbeStored(job)) return true;
    handled = HandledPosition(job);
    SaveStoredMarks(job, handled == kWorkerFailed);
    if (handled == kWorkerFailed) return false;
    if (handled == kWait) return true;
  } catch (const std::exception& e) {
    failed(u"LUploadQueue::UploadQueue_Upload2", ExceptionText(e));
    return true;
  } catch (...) {
    failed(u"LUploadQueue::UploadQueue_Upload2", u"An unknown exception error!");
    return true;
  }

  try {
    const int32_t last = static_cast<int32_t>(job->Files.size()) - 1;
    if (handled != job->Position)
      CountProgress(job, handled);
    else if (job->Position < last)
      return true;
    if (job->Position != last || !AllWorkersDone()) {
      job->SaveState();
      return true;
    }
    Log(0, u"LUploadQueue::UploadQueue_Upload2", u"FILE SIZE:" + WideString(static_cast<int32_t>(job->Files.size())));
    if (job->Finish) return true;
    // The workers may have ended between the look at their files and this one: a study with a
    // damaged object is never reported whole.
    if (FailUnstoredJob(job, job->DamagedFiles(), {})) return false;
    // Every object is stored: the record says so before the final registration, which may wait
    // long on the work server, so that a run ended there stores nothing again.
    SaveStoredMarks(job, true);
    if (job->Modality == u"CR") {
      if (!CRUpdateProgress(job)) return false;
    } else if (job->Modality == u"CT") {
      if (!DBUpdateProgress()) {
        Log(2, kUploadStepTag, u"DBUpdateProgress failed");
        return false;
      }
    } else if (!DBSave(100)) {
      Log(2, kUploadStepTag, u"DBSave failed");
      return false;
    }
    CompleteJob(job);
  } catch (const std::exception& e) {
    failed(u"LUploadQueue::UploadQueue_Upload3", ExceptionText(e));
  } catch (...) {
    failed(u"LUploadQueue::UploadQueue_Upload3", u"An unknown exception error!");
  }
  return true;
}

void LUploadQueue::SaveStoredMarks(LUpQueueData* job, bool now) {
  size_t stored = 0;
  for (uint8_t& mark : job->FilesStored)
    if (std::atomic_ref<uint8_t>(mark).load()) ++stored;
  if (marksJob_ != job) {
    marksJob_ = job;
    marksSaved_ = 0;
    marksSavedAt_ = {};
  }
  const auto clock = std::chrono::steady_clock::now();
  if (stored == marksSaved_ || (!now && clock - marksSavedAt_ < std::chrono::milliseconds(ScaledMs(1000)))) return;
  std::lock_guard<std::mutex> guard(job->fieldsLock);
  if (!job->SaveStoredMarks()) return;
  marksSaved_ = stored;
  marksSavedAt_ = clock;
}

bool LUploadQueue::AllWorkersDone() const {
  for (int32_t i = 0; i < WorkerCount; ++i)
    if (!LQueueThread::GetInstance(i)->Done) return false;
  return true;
}

int32_t LUploadQueue::HandledPosition(LUpQueueData* job) {
  const int32_t used = WorkerCount;
  for (int32_t i = 0; i < used; ++i) {
    LQueueThread* worker = LQueueThread::GetInstance(i);
    if (!worker->Failed) continue;
    if (worker->Refused) {
      FailRefusedJob(job, worker->Refusal, worker->RefusalKind);
      return kWorkerFailed;
    }
    if (!worker->Damaged.empty()) {
      FailDamagedJob(job, worker->Damaged);
      return kWorkerFailed;
    }
    // The worker's text keeps the client's reason; a failure without a try (no account) has none.
    const WideString text = worker->FailureText();
    SetErrorInfo(job, text.empty() ? WideString(u"上传文件错误，请确认网络是否正常！") : text, true);
    job->StoreOutage = worker->FailedForOutage();
    SendError(job, job->StudyUID);
    // A probe that the store did not take ends at once: the list probes again at the store's pace.
    if (job->RetryCount > 6 || job->Probe.load()) FailJob();
    return kWorkerFailed;
  }
  if (AllWorkersDone()) {
    // Every object that is there is stored: the gone ones fail the job, named, and the study is
    // never counted whole without them.
    std::vector<int32_t> gone;
    for (int32_t i = 0; i < used; ++i) {
      const std::vector<int32_t>& its = LQueueThread::GetInstance(i)->Missing;
      gone.insert(gone.end(), its.begin(), its.end());
    }
    std::sort(gone.begin(), gone.end());
    std::vector<WideString> missing;
    for (int32_t i : gone) missing.push_back(job->Files[static_cast<size_t>(i)]);
    if (FailUnstoredJob(job, job->DamagedFiles(), missing)) return kWorkerFailed;
    return static_cast<int32_t>(job->Files.size()) - 1;
  }
  int32_t lowest = INT_MAX;
  for (int32_t i = 0; i < used; ++i) {
    LQueueThread* worker = LQueueThread::GetInstance(i);
    const int32_t index = worker->CurIndex;
    // A gone file is not handled: nothing at or after it counts yet.
    const int32_t gone = worker->FirstMissing;
    if (gone != LQueueThread::kNoIndex) lowest = std::min(lowest, gone - 1);
    if (index == LQueueThread::kNoIndex) {
      if (!worker->Done && gone == LQueueThread::kNoIndex) return kWait;
      continue;
    }
    lowest = std::min(lowest, index);
  }
  // A worker sets Failed before it moves CurIndex past the file it could not store: a failure
  // that came after the first look must not let that file count as handled.
  for (int32_t i = 0; i < used; ++i)
    if (LQueueThread::GetInstance(i)->Failed) return kWait;
  // A gone file at the job's Position keeps it there.
  return lowest == INT_MAX ? kWait : std::max(lowest, job->Position);
}

void LUploadQueue::CountProgress(LUpQueueData* job, int32_t handled) {
  // The size of the file at the starting Position is never counted: the list shows it that way.
  std::unique_lock<std::mutex> guard(job->fieldsLock);
  uint64_t delta = 0;
  for (int64_t k = static_cast<int64_t>(job->Position) + 1; k <= handled; ++k)
    if (k >= 0 && static_cast<size_t>(k) < job->FileSizes.size()) delta += static_cast<uint64_t>(job->FileSizes[k]);
  job->LastTime = LDateTime::Now();
  job->DataPos += delta;
  job->RunDoneSize += delta;
  // Without anything left to count, no finish can be estimated.
  if (job->RemainSize > 0 && job->RunDoneSize > 0) {
    const double ratio = static_cast<double>(job->RunDoneSize) / static_cast<double>(job->RemainSize);
    const double begin = job->BeginTime.Value();
    job->EndTime = LDateTime(begin + (job->LastTime.Value() - begin) / ratio);
    job->LeftTime = LDateTime(job->EndTime.Value() - job->LastTime.Value());
  }
  job->SpeedSize += delta;
  const LDateTime span(job->LastTime.Value() - job->BeginTime.Value());
  const int64_t seconds = span.GetHour() * 3600 + span.GetMinute() * 60 + span.GetSecond();
  if (seconds != 0) job->Speed = static_cast<int32_t>(job->SpeedSize / static_cast<uint64_t>(seconds));
  if (job->DataSize > 0)
    job->Progress = static_cast<float>(static_cast<double>(job->DataPos) / static_cast<double>(job->DataSize) * 100);
  // Every file from Position to the handled one is stored (or set aside): marked, so that a merge
  // that reopens the job goes on after them instead of storing them again.
  for (int64_t k = std::max<int64_t>(job->Position, 0); k <= handled; ++k)
    if (static_cast<size_t>(k) < job->FilesUpState.size()) std::atomic_ref<uint8_t>(job->FilesUpState[k]).store(1);
  job->Position = handled;
  guard.unlock();
  SendState(job, cmd::kObjectStored, job->StudyUID);
}

// A final report the server refused, or whose answers were lost, fails the job after PostOVWork's
// round of tries: kept current, it would hold every study behind it for as long as the server
// refuses. Its objects are stored and marked, so the retry after the failed job's pause sends only
// the report again.
bool LUploadQueue::PostProgress(LUpQueueData* job, const char16_t* command, LJSON& request, const char16_t* tag,
                                const char16_t* failedText) {
  LAccountInfo account;
  if (!StudyAccountOfJob(job, account)) return false;
  AddClinic(request, account);
  LJSON response;
  if (PostOVWork(command, request, response)) return true;
  // The server's own reason, when it gave one, is what the clinic can act on.
  const WideString reason = UnansweredReason(response);
  SetErrorInfo(job, reason.empty() ? WideString(kProgressError) : kProgressRefused + reason, true);
  SendError(job, job->StudyUID);
  Log(2, tag, failedText + job->StudyUID + u" - " + response.ToString());
  SleepScaled(1000);
  job->ReportNotTaken = true;
  FailJob();
  return false;
}

bool LUploadQueue::CRUpdateProgress(LUpQueueData* job) {
  LJSON request;
  request["StudyUID"].SetString(job->StudyUID);
  request["SeriesUID"].SetString(job->SeriesUID);
  request["orderGUID"].SetString(job->OrderGuid);
  request["Toothkind"].SetString(job->Toothkind);
  request["Modality"].SetString(job->Modality);
  request["OSSType"].SetString(job->OSSParam.ObjType);
  request["progress"].SetString(u"100");
  return PostProgress(job, u"/cr/toolsupdatecr", request, kUploadStepTag, u"更新CR进度失败：");
}

bool LUploadQueue::DBUpdateProgress() {
  LUpQueueData* const job = CurrentJob;
  if (!job) return false;
  LJSON request;
  request["StudyUID"].SetString(job->StudyUID);
  request["SeriesUID"].SetString(job->SeriesUID);
  request["Modality"].SetString(job->Modality);
  request["OSSType"].SetString(job->OSSParam.ObjType);
  request["progress"].SetString(u"100");
  request["iscloudct"].SetString(WideString(job->IsCloudCT.load()));
  request["patName"].SetString(job->PatientName);
  request["photoTime"].SetString(job->StudyDatetime);
  request["studyid"].SetString(job->AccessionNumber);
  return PostProgress(job, u"/cbct/ctupdateprogress", request, u"LUploadQueue::DBUpdateProgress", u"更新进度失败：");
}

bool LUploadQueue::HandBackEmptyJob(LUpQueueData* job) {
  if (!job->Files.empty() || !job->Errors.empty() || !job->RecordsNameObjects()) return false;
  Log(2, kUploadStepTag, u"The study lists no file while its records name objects: it waits for them, neither "
                         u"registered nor completed: " + job->StudyInstanceUID);
  job->state = LUpQueueData::kReceiving;
  job->SaveState();
  LetGoOfJob(job, cmd::kJobPaused, job->StudyInstanceUID);
  return true;
}

// The final save merges and rewrites the file lists, which the list reads for painting: under the
// job's lock.
void LUploadQueue::CompleteJob(LUpQueueData* job) {
  // An abort the store did not take while the job's objects went up (an upload left behind by a
  // power cut, found again by the listing after its object was stored) would otherwise wait in the
  // record of a job that never runs again: it is handed to the aborts sent until the store answers,
  // written there before the record that keeps it is written without it.
  HandOverKeptUploads(*job);
  {
    std::lock_guard<std::mutex> guard(job->fieldsLock);
    job->Finish = true;
    job->RegistrationSent = false;
    for (uint8_t& uploaded : job->FilesUpState) std::atomic_ref<uint8_t>(uploaded).store(1);
    job->DataPos = 0;
    job->RunDoneSize = 0;
    job->SpeedSize = 0;
    job->FinishTime = LDateTime::Now();
    job->state = LUpQueueData::kFinished;
  }
  job->SaveState();
  if (job->AutoDeleteFile) {
    job->DeleteListedFiles();
    // With Mode 0 the first file's folder goes too, once it is empty.
    if (job->Mode == 0 && !job->Files.empty()) ::rmdir(ToOsPath(ExtractFileDir(job->Files.front())).c_str());
  }
  {
    std::lock_guard<std::mutex> guard(job->fieldsLock);
    job->Save();
  }
  // The saved record lists every object now: the journal keeps only those that came meanwhile.
  job->ForgetListedJournalLines();
  LetGoOfJob(job, cmd::kJobCompleted, job->StudyUID);
}
