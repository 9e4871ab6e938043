#include <set>

#include "Strandel/Commands.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"

namespace {

// Jobs of device folders the host loaded.
constexpr int32_t kPreparedMode = 3;

}  // namespace

// Command 119: the device folder the upload thread analysed becomes a listed, queued job. A job of
// another study, or none at all, changes nothing. The view never waits: while the list loads (the
// study's saved record may not have been read yet), while the queue holds the study's job, or
// while it still holds a removed job of the study, the prepared job waits and joins on the view's
// timer.
bool LUploadList::LoadStudy(const LJSON& in, LJSON&) {
  LJSON command;
  command = in;
  const WideString studyUID = command["StudyUID"].GetString();

  LUpQueueData* job = TakePreparedJob();
  if (!job) return true;
  if (job->StudyInstanceUID != studyUID) {
    job->Delete();
    return true;
  }
  bool pauseAsked = false;
  if (!loading && deferredStudies_.empty() && ListPreparedJob(command, job, pauseAsked)) return true;
  // The host chose these objects: while the job waits in memory, the journal keeps them.
  const bool journalled = JournalPreparedJob(command, *job);
  deferredStudies_.push_back({command.ToStringUTF8().c_str(), job, pauseAsked, journalled});
  return true;
}

bool LUploadList::JournalPreparedJob(const LJSON& in, const LUpQueueData& job) {
  LJSON command;
  command = in;
  std::set<WideString> unjournalled(job.Files.begin(), job.Files.end());
  bool whole = true;
  for (const LTempRecordLine& prepared : job.PreparedObjects) {
    if (!unjournalled.erase(prepared.file)) continue;
    LReceivedObject object;
    object.fileSize = static_cast<uint32_t>(prepared.size > 0 ? prepared.size : 0);
    object.StudyUID = job.StudyInstanceUID;
    object.SeriesUID = prepared.series;
    object.SopUID = prepared.sop;
    object.Modality = job.Modality;
    object.Manufacturer = job.Manufacturer;
    object.isAXIAL = prepared.axial;
    object.PatientName = command["PatientName"].GetString();
    object.PatientSex = command["PatientSex"].GetString();
    object.PatientID = command["PatientID"].GetString();
    object.AccessionNumber = command["AccessionNumber"].GetString();
    object.PatientAge = command["PatientAge"].GetString();
    object.BirthDate = command["BirthDate"].GetString();
    object.StudyDatetime = command["StudyDatetime"].GetString();
    object.file = prepared.file;
    object.UploadMode = kPreparedMode;
    LJSON message;
    object.ToJSON(message);
    if (!JournalReceivedObject(message, object.StudyUID, nullptr)) whole = false;
  }
  // A file whose object the analysis did not describe cannot be journalled.
  whole = whole && unjournalled.empty();
  if (!whole)
    Log(2, u"LUploadList::LoadStudy", u"The waiting device folder's study is not wholly journalled: " + job.StudyInstanceUID);
  return whole;
}

void LUploadList::RetryDeferredStudies() {
  if (loading) return;
  std::vector<DeferredStudy> waiting;
  waiting.swap(deferredStudies_);
  for (DeferredStudy& study : waiting) {
    LJSON command;
    command.LoadUtf8(study.command.c_str());
    // Behind one that still waits, the rest keep their order.
    if (!deferredStudies_.empty() || !ListPreparedJob(command, study.job, study.pauseAsked))
      deferredStudies_.push_back(std::move(study));
  }
}

void LUploadList::DropDeferredStudies() {
  for (auto& [text, job, pauseAsked, journalled] : deferredStudies_) {
    if (journalled) {
      Log(1, u"LUploadList::LoadStudy",
          u"The list closed before the device folder's study joined it; its journal brings it back at the next start: " +
              job->StudyInstanceUID);
      job->Delete();
      continue;
    }
    Log(2, u"LUploadList::LoadStudy", u"The list closed before the device folder's study joined it: " + job->StudyInstanceUID);
    LJSON message;
    message["command"].SetInt(cmd::kStatusText);
    message["StudyUID"].SetString(job->StudyInstanceUID);
    message["message"].SetString(WideString(u"设备导入的检查未能加入上传列表，请重新导入"));
    Notify(message);
    job->Delete();
  }
  deferredStudies_.clear();
}

bool LUploadList::ListPreparedJob(const LJSON& in, LUpQueueData* job, bool& pauseAsked) {
  LJSON command;
  command = in;
  const bool autoDelete = command["AutoDelete"].GetBool();
  const auto found = entryByStudy.find(job->StudyInstanceUID);
  LUpQueueData* existing = found == entryByStudy.end() ? nullptr : found->second;
  if (existing) {
    // A study reloaded finished may have left its lists in its record: read off this thread first.
    if (existing->ListsDeferred()) {
      LoadListsLater(*existing);
      return false;
    }
    // The workers must not be handed lists that change under them: the queue lets go first.
    if (QueueRefersTo(existing)) {
      if (!pauseAsked) PostQueue(cmd::kPauseJob, nullptr);
      pauseAsked = true;
      return false;
    }
    const bool added = existing->Merge(job, nullptr);
    job->Delete();
    if (!added) return true;
    job = existing;
  } else if (StudyRecordRetiring(job->StudyInstanceUID)) {
    // The removed job shares the record files this job would write, and its last save (as the
    // queue completes or fails it) would take them over: the job waits until that record is freed
    // with its files.
    return false;
  }
  if (!autoDelete) job->AttachFiles.clear();
  job->state = LUpQueueData::kWaiting;
  job->UploadMode = kPreparedMode;
  job->UpdateTime = Now();
  job->AutoDeleteFile = true;
  job->StudyDatetime = command["StudyDatetime"].GetString();
  job->AccessionNumber = command["AccessionNumber"].GetString();
  job->PatientID = command["PatientID"].GetString();
  job->PatientName = command["PatientName"].GetString();
  job->PatientSex = command["PatientSex"].GetString();
  job->PatientAge = command["PatientAge"].GetString();
  job->BirthDate = command["BirthDate"].GetString();
  job->PatGuid = command["PatGuid"].GetString();
  job->Window = HostWindow();
  job->Save();
  if (!existing) entries.push_back(job);
  entryByStudy.emplace(job->StudyInstanceUID, job);
  TrimList();
  SaveList();
  StartJob(job);
  scrollOffset = 0;
  Layout();
  Invalidate();
  SendCount();
  return true;
}
