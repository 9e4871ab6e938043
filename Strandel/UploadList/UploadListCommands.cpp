// The list's command table: the host's commands (through the view's execute path) and the
// internal messages that the queue, the upload thread and the intake post to the view. Every
// handler runs on the view's thread and has the same shape, so that a new command is one line of
// the table.
#include <iterator>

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
      {114, &LUploadList::AddFiles},
      {113, &LUploadList::PostToThread},
      {120, &LUploadList::DropPreparedJob},
      {119, &LUploadList::LoadStudy},
      {3502, &LUploadList::JobStarted},
      {3509, &LUploadList::Repaint},
      {3505, &LUploadList::ObjectStored},
      {3507, &LUploadList::ShowStatus},
      {3508, &LUploadList::StartNextWaiting},
      {3506, &LUploadList::JobCompleted},
      {121, &LUploadList::DropDoneEntries},
      {117, &LUploadList::DeletePendingEntry},
      {3504, &LUploadList::RemoveStudyEntry},
      {116, &LUploadList::PausePendingEntry},
      {3503, &LUploadList::Repaint},
      {115, &LUploadList::StartPendingEntry},
      {130, &LUploadList::StartStorageService},
      {131, &LUploadList::StopStorageSCP},
      {129, &LUploadList::CheckStartStorageSCP},
      {140, &LUploadList::CheckStartWorklistSCP},
      {141, &LUploadList::StartWorklistService},
      {142, &LUploadList::StopWorklistSCP},
      {143, &LUploadList::StartListener},
      {144, &LUploadList::StartFastListener},
      {145, &LUploadList::StopListener},
      {146, &LUploadList::ReportSharedFolder},
      {149, &LUploadList::StartDeviceImport},
      {150, &LUploadList::StartDeviceImportWithListener},
      {151, &LUploadList::StopDeviceImport},
      {152, &LUploadList::ResetDeviceHistory},
      {136, &LUploadList::Echo},
      {137, &LUploadList::CreateStorageSCU},
      {138, &LUploadList::StartStorageSCU},
      {139, &LUploadList::StopStorageSCU},
      {133, &LUploadList::CreateWorklistSCU},
      {134, &LUploadList::ReplaceWorklistSCU},
      {135, &LUploadList::RemoveWorklistSCU},
      {3510, &LUploadList::DicomStorage},
      {3511, &LUploadList::LoadProgress},
      {132, &LUploadList::Shutdown},
      {3512, &LUploadList::MarkStudyDone},
      {LUploadList::kRefusedObjectCommand, &LUploadList::AddRefusedRow},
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
  statusText = command["message"].GetString();
  Invalidate();
  return true;
}

bool LUploadList::Repaint(const LJSON&, LJSON&) {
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
