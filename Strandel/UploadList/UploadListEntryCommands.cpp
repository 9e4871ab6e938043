// Commands that start, pause, cancel and remove list entries, the hand-over of the reloaded list
// and the shutdown of the upload queue.
#include <map>
#include <stdexcept>

#include "Strandel/Commands.h"
#include "Strandel/DicomWorklistSCU.h"
#include "Strandel/MonitorDev.h"
#include "Strandel/PartAborts.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "Strandel/UploadQueue.h"
#include "Strandel/UploadThread.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"

void LUploadList::SetPendingRow(int32_t row) {
  pendingRow = row;
  pendingStudy = row >= 0 && static_cast<size_t>(row) < entries.size() ? entries[row]->StudyInstanceUID : WideString();
}

// The host answers some time after the row was marked; meanwhile entries may have gone (3504,
// 121, the trim), so the row alone could name another study.
LUpQueueData* LUploadList::PendingEntry() const {
  if (pendingRow < 0 || static_cast<size_t>(pendingRow) >= entries.size() ||
      entries[pendingRow]->StudyInstanceUID != pendingStudy)
    throw std::out_of_range("invalid LVector<T> subscript");
  return entries[pendingRow];
}

// 3506 (a job completed) and 3508 (a job failed): the next waiting entry follows, in list order.
// A failed job tried again waits behind a study that has gone quiet meanwhile: a service that
// never answers a study's final report holds the queue for a whole round of tries each time, and a
// new study would otherwise wait for the retries of every such study before it.
bool LUploadList::StartNextWaiting(const LJSON&, LJSON&) {
  statusText.clear();
  LUpQueueData* next = nullptr;
  LUpQueueData* retry = nullptr;
  for (LUpQueueData* entry : entries) {
    if (entry->state.load() != LUpQueueData::kWaiting) continue;
    if (!entry->RetryWaits) {
      next = entry;
      break;
    }
    if (!retry) retry = entry;
  }
  if (!QueueBusy()) {
    if (next)
      PostQueue(cmd::kStartJob, next);
    else if (!AutoStart() && retry)
      PostQueue(cmd::kStartJob, retry);
  }
  Invalidate();
  SendCount();
  return true;
}

// 121: finished and failed entries go with their files (once the queue is done with them); the
// others keep their order. Every kept entry stays findable by study, the uploading one too: a
// later object of its study pauses and extends it, since a second job of the study would share and
// overwrite its record files.
bool LUploadList::DropDoneEntries(const LJSON&, LJSON&) {
  std::vector<LUpQueueData*> kept;
  std::vector<LUpQueueData*> done;
  std::map<WideString, LUpQueueData*> index;
  for (LUpQueueData* entry : entries) {
    const int32_t state = entry->state.load();
    if (state == LUpQueueData::kFinished || state == LUpQueueData::kFailed) {
      done.push_back(entry);
      continue;
    }
    index.emplace(entry->StudyInstanceUID, entry);
    kept.push_back(entry);
  }
  entries.swap(kept);
  entryByStudy.swap(index);
  for (LUpQueueData* entry : done) ReleaseRecord(entry);
  SaveList();
  Layout();
  Invalidate();
  return true;
}

// 117: a finished, waiting or failed entry leaves the list at once; an uploading one is cancelled
// by the queue, whose 3504 then removes it; a receiving one stays. A waiting entry may still be
// named by a start the queue has not taken: the queue is told to cancel that job should it start,
// and the record is freed once the queue has let go of it.
bool LUploadList::DeletePendingEntry(const LJSON&, LJSON&) {
  LUpQueueData* entry = PendingEntry();
  const int32_t state = entry->state.load();
  if (state == LUpQueueData::kFinished || state == LUpQueueData::kWaiting || state == LUpQueueData::kFailed) {
    const bool held = QueueRefersTo(entry);
    RemoveEntry(static_cast<size_t>(pendingRow));
    if (held) PostQueue(cmd::kCancelJob, entry);
    SaveList();
    Layout();
    Invalidate();
    SendCount();
  } else if (state == LUpQueueData::kUploading) {
    PostQueue(cmd::kCancelJob, nullptr);
  }
  SetPendingRow(-1);
  return true;
}

// 3504: the queue cancelled the study's job.
bool LUploadList::RemoveStudyEntry(const LJSON& in, LJSON&) {
  LJSON command;
  command = in;
  const WideString study = command["StudyUID"].GetString();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]->StudyInstanceUID != study) continue;
    RemoveEntry(i);
    SaveList();
    Layout();
    SendCount();
    Invalidate();
    break;
  }
  return true;
}

// 116: pauses the queue's job when the confirmed entry is the uploading one.
bool LUploadList::PausePendingEntry(const LJSON&, LJSON&) {
  if (PendingEntry()->state.load() == LUpQueueData::kUploading) PostQueue(cmd::kPauseJob, nullptr);
  SetPendingRow(-1);
  return true;
}

// 115: starts the marked entry when it waits; the mark stays.
bool LUploadList::StartPendingEntry(const LJSON&, LJSON&) {
  LUpQueueData* entry = PendingEntry();
  if (entry->state.load() == LUpQueueData::kWaiting) StartJob(entry);
  SendCount();
  return true;
}

// 3511: progress of the reload the list asked for when it was created, then the reloaded jobs.
bool LUploadList::LoadProgress(const LJSON& in, LJSON&) {
  LJSON command;
  command = in;
  if (!command["Finish"].GetBool()) {
    loadIndex = command["index"].GetInt();
    loadTotal = command["size"].GetInt();
    Invalidate();
    return true;
  }
  // Entries that arrived while the list was loading follow the older, reloaded ones. A study is
  // listed once: a list file that names it twice, or a device folder of a reloaded study queued
  // while loading, gives a second record, whose objects join the first. Received objects that
  // waited for the reload follow, as if they arrived now.
  std::vector<LUpQueueData*> loaded = TakeReloadedJobs();
  reloadPending_ = false;
  listAccount_ = command["Account"].GetString();
  // A later hand-over (the account's list, read once the first login set an account after the list
  // had been read without one) may name the jobs listed now, with their records where they are:
  // the listed job is that job, and the copy read back goes.
  const bool later = !loading;
  std::map<WideString, const LUpQueueData*> listedByStudy;
  if (later)
    for (const auto& [study, entry] : entryByStudy) listedByStudy.emplace(study, entry);
  std::vector<LUpQueueData*> arrived;
  arrived.swap(entries);
  entryByStudy.clear();
  // Only one job uploads at a time: a second one marked uploading was interrupted and waits again.
  LUpQueueData* uploading = nullptr;
  LUpQueueData* waiting = nullptr;
  for (const auto* records : {&loaded, &arrived}) {
    const bool reloaded = records == &loaded;
    for (LUpQueueData* entry : *records) {
      // A refused object's row is no job: it has no study record to share. Those here are the list
      // file's (a refusal that came while loading waits for the hand-over), each study's once.
      if (entry->Refused) {
        if (NoteRefusedStudy(entry->StudyUID))
          entries.push_back(entry);
        else
          entry->Delete();
        continue;
      }
      if (reloaded && later) {
        const auto same = listedByStudy.find(entry->StudyInstanceUID);
        // A listed job of the study in another folder joins the account's record, unless the queue
        // holds it: this thread does not wait for the queue, and the account's record, left on
        // disk, joins it at the next reload.
        const bool sameRecords = same != listedByStudy.end() && same->second->QueueFolder == entry->QueueFolder;
        if (same != listedByStudy.end() && (sameRecords || QueueRefersTo(same->second))) {
          if (!sameRecords)
            Log(1, u"LUploadList::LoadProgress",
                u"The account's record of a study the queue holds waits for the next reload: " + entry->StudyInstanceUID);
          entry->Delete();
          continue;
        }
      }
      const auto [listed, fresh] = entryByStudy.emplace(entry->StudyInstanceUID, entry);
      if (!fresh) {
        if (!SettlesApart(listed->second, entry)) {
          AbsorbDuplicate(listed->second, entry);
          continue;
        }
        // The job of the folder without an account went; this one is listed in its place.
        if (listed->second != entry) continue;
      }
      entries.push_back(entry);
      if (!reloaded) continue;
      entry->Window = HostWindow();
      if (entry->state.load() == LUpQueueData::kUploading) {
        if (!uploading)
          uploading = entry;
        else
          entry->state = LUpQueueData::kWaiting;
      }
      if (!waiting && entry->state.load() == LUpQueueData::kWaiting) waiting = entry;
    }
  }
  loading = false;
  // The account's list names the jobs received before the login, with the folder they lie in.
  if (later) SaveList();
  TakeHeldObjects();
  RetryDeferredStudies();
  if (uploading && uploading->state.load() != LUpQueueData::kUploading) uploading = nullptr;
  if (waiting && waiting->state.load() != LUpQueueData::kWaiting) waiting = nullptr;
  LUpQueueData* candidate = uploading ? uploading : waiting;
  Layout();
  Invalidate();
  SendCount();
  if (candidate && (UploadsWaitForLogin() || !QueueBusy())) StartJob(candidate);
  return true;
}

// 132: the host is closing. The DICOM services, the forwarder and the listener stay.
bool LUploadList::Shutdown(const LJSON&, LJSON&) {
  SetWorklistScu(nullptr);
  LMonitorDev::GetInstance()->Stop();
  ShutdownQueue();
  return true;
}

void LUploadList::TakeHeldObjects() {
  std::vector<std::string> held;
  held.swap(heldObjects_);
  for (const std::string& text : held) {
    LJSON message, reply;
    if (!message.LoadUtf8(text.c_str())) continue;
    if (message["command"].GetInt() == cmd::kRefusedObject)
      AddRefusedRow(message, reply);
    else
      DicomStorage(message, reply);
  }
}

void LUploadList::AbsorbDuplicate(LUpQueueData* kept, LUpQueueData* duplicate) {
  WaitForQueueRelease(duplicate);
  WaitForQueueRelease(kept);
  // Both records name the same record files and received files: the files stay, for the first.
  // The duplicate's uploads in parts that the kept record does not continue would lie on the store
  // for ever: its files go on under the kept record's indexes, which a fresh upload serves.
  HandOverKeptUploads(*duplicate, kept);
  if (kept->Merge(duplicate, nullptr)) {
    kept->state = LUpQueueData::kReceiving;
    kept->Mode = 1;
    kept->UpdateTime = Now();
    kept->Save();
  }
  duplicate->Delete();
}

std::vector<LUpQueueData*> LUploadList::TakeReloadedJobs() { return GetUploadThread().TakeReloadedJobs(HostWindow()); }

// The queue thread ends without stopping its workers; they would go on with the current job's
// files, so they are stopped too (each leaves between two tries).
void LUploadList::ShutdownQueue() {
  ShutdownUploadQueue();
  LUploadQueue::StopWorkers();
}
