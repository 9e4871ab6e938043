// The list's command table: the host's commands (through the view's execute path) and the
// internal messages that the queue, the upload thread and the intake post to the view. Every
// handler runs on the view's thread and has the same shape, so that a new command is one line of
// the table.
#include <iterator>

#include "Strandel/Commands.h"
#include "Strandel/FrameObject.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"

bool LUploadList::OnExecute(const LJSON& command, LJSON& reply) {
  using Handler = bool (LUploadList::*)(const LJSON&, LJSON&);
  struct Entry {
    int32_t number;
    Handler handler;
  };
  // Tested in this order; the frequent messages of a running upload come early.
  static constexpr Entry kTable[] = {
      {cmd::kAnalyseFiles, &LUploadList::AddFiles},
      {cmd::kPatientSearch, &LUploadList::PostToThread},
      {cmd::kDropPreparedJob, &LUploadList::DropPreparedJob},
      {cmd::kLoadStudy, &LUploadList::LoadStudy},
      {cmd::kJobStarted, &LUploadList::JobStarted},
      {cmd::kRepaint, &LUploadList::Repaint},
      {cmd::kObjectStored, &LUploadList::ObjectStored},
      {cmd::kStatusText, &LUploadList::ShowStatus},
      {cmd::kJobFailed, &LUploadList::StartNextWaiting},
      {cmd::kJobCompleted, &LUploadList::JobCompleted},
      {cmd::kDropDoneEntries, &LUploadList::DropDoneEntries},
      {cmd::kCancelJob, &LUploadList::DeletePendingEntry},
      {cmd::kJobRemoved, &LUploadList::RemoveStudyEntry},
      {cmd::kPauseJob, &LUploadList::PausePendingEntry},
      {cmd::kJobPaused, &LUploadList::Repaint},
      {cmd::kStartJob, &LUploadList::StartPendingEntry},
      {cmd::kStartStorageSCP, &LUploadList::StartStorageService},
      {cmd::kStopStorageSCP, &LUploadList::StopStorageSCP},
      {cmd::kCheckStartStorageSCP, &LUploadList::CheckStartStorageSCP},
      {cmd::kCheckStartWorklistSCP, &LUploadList::CheckStartWorklistSCP},
      {cmd::kStartWorklistSCP, &LUploadList::StartWorklistService},
      {cmd::kStopWorklistSCP, &LUploadList::StopWorklistSCP},
      {cmd::kStartListener, &LUploadList::StartListener},
      {cmd::kStartFastListener, &LUploadList::StartFastListener},
      {cmd::kStopListener, &LUploadList::StopListener},
      {cmd::kReportSharedFolder, &LUploadList::ReportSharedFolder},
      {cmd::kStartDeviceImport, &LUploadList::StartDeviceImport},
      {cmd::kStartDeviceImportWithListener, &LUploadList::StartDeviceImportWithListener},
      {cmd::kStopDeviceImport, &LUploadList::StopDeviceImport},
      {cmd::kResetDeviceHistory, &LUploadList::ResetDeviceHistory},
      {cmd::kEcho, &LUploadList::Echo},
      {cmd::kCreateStorageSCU, &LUploadList::CreateStorageSCU},
      {cmd::kStartStorageSCU, &LUploadList::StartStorageSCU},
      {cmd::kStopStorageSCU, &LUploadList::StopStorageSCU},
      {cmd::kCreateWorklistSCU, &LUploadList::CreateWorklistSCU},
      {cmd::kReplaceWorklistSCU, &LUploadList::ReplaceWorklistSCU},
      {cmd::kRemoveWorklistSCU, &LUploadList::RemoveWorklistSCU},
      {cmd::kStoredObject, &LUploadList::DicomStorage},
      {cmd::kLoadProgress, &LUploadList::LoadProgress},
      {cmd::kShutdown, &LUploadList::Shutdown},
      {cmd::kStudyDone, &LUploadList::MarkStudyDone},
      {cmd::kRefusedObject, &LUploadList::AddRefusedRow},
      {cmd::kDeviceTaskDisk, &LUploadList::ShowDeviceTaskDisk},
      {cmd::kStudySettled, &LUploadList::StudySettled},
  };
  const int32_t number = LFrameObject::CommandOf(command);
  for (const Entry& entry : kTable)
    if (entry.number == number) return (this->*entry.handler)(command, reply);
  Log(2, u"LUploadList::OnExecute", u"unknown command, json: " + command.ToString());
  return false;
}

// 113, the patient search: the upload thread answers the view.
bool LUploadList::PostToThread(const LJSON& in, LJSON&) {
  PostToUploadThread(in);
  return true;
}

// 120: the host dropped the device folder it had analysed. The attached source files are the
// host's and stay; the job is taken from the upload thread, so that no later 119 lists a job whose
// files are gone.
bool LUploadList::DropPreparedJob(const LJSON&, LJSON&) {
  LUpQueueData* job = TakePreparedJob();
  if (!job) return true;
  job->AttachFiles.clear();
  job->DeleteFiles();
  job->Delete();
  return true;
}

bool LUploadList::ClearStatus(const LJSON&, LJSON&) {
  statusText.clear();
  Invalidate();
  return true;
}

bool LUploadList::ShowStatus(const LJSON& in, LJSON&) {
  LJSON command;
  command = in;
  const WideString text = command["message"].GetString();
  const bool told = text.empty() || text == statusText;
  statusText = text;
  Invalidate();
  // The host hears of a failure as the row shows it (a store that refuses, and why), each new text
  // once, as a status message: its console would otherwise say nothing after the study went to the
  // queue.
  if (told) return true;
  LJSON status;
  status["command"].SetInt(cmd::kReceiveStatus);
  status["message"].SetString(text);
  if (!command.Get("StudyUID").IsEnd()) {
    const WideString study = command.Get("StudyUID").GetString();
    status["StudyUID"].SetString(study);
    // Its completion takes the failure back (JobCompleted).
    failureTold_.insert(study);
  }
  Notify(status);
  return true;
}

bool LUploadList::Repaint(const LJSON& in, LJSON&) {
  LJSON command;
  command = in;
  // Bytes move again: the failure shown (a failed try, or the failure a retried job began with)
  // is over.
  if (command["moved"].GetBool()) statusText.clear();
  Invalidate();
  return true;
}

// 3512: the shared folder reported the study complete; it gets the longer quiet time.
bool LUploadList::MarkStudyDone(const LJSON& in, LJSON&) {
  LJSON command;
  command = in;
  studyDoneSet.emplace(command["StudyUID"].GetString(), 0);
  return true;
}
