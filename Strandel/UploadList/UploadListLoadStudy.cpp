#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/JSON.h"

// Command 119: the device folder the upload thread analysed becomes a listed, queued job. A job of
// another study, or none at all, changes nothing.
bool LUploadList::LoadStudy(const LJSON& in, LJSON& out) {
  LJSON command;
  command = in;
  const WideString studyUID = command["StudyUID"].GetString();
  const bool autoDelete = command["AutoDelete"].GetBool();

  LUpQueueData* job = TakePreparedJob();
  if (!job) return true;
  if (job->StudyInstanceUID != studyUID) {
    job->Delete();
    return true;
  }
  LUpQueueData* existing = nullptr;
  for (LUpQueueData* entry : entries) {
    if (entry->StudyInstanceUID == job->StudyInstanceUID) {
      existing = entry;
      break;
    }
  }
  if (existing) {
    const bool added = existing->Merge(job);
    job->Delete();
    if (!added) return true;
    job = existing;
  }
  if (!autoDelete) job->AttachFiles.clear();
  job->state = LUpQueueData::kWaiting;
  job->UploadMode = 3;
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
  PostQueue(115, job);
  scrollOffset = 0;
  Layout();
  Invalidate();
  SendCount();
  return true;
}
