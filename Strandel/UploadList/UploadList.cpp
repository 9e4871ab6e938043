#include "Strandel/UploadList.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "OVGeneral/ServiceConfig.h"
#include "Strandel/Commands.h"
#include "Strandel/IPlusObjectsPool.h"
#include "Strandel/IntakeCompression.h"
#include "Strandel/MonitorDev.h"
#include "Strandel/PartAborts.h"
#include "Strandel/RecordRelease.h"
#include "Strandel/RefusedRow.h"
#include "Strandel/StudyAccount.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadQueue.h"
#include "Strandel/UploadThread.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"
#include "Upload/StudiesTaken.h"

namespace {

constexpr std::array<const char16_t*, LUploadList::kIconCount> kIconNames = {
    u"start0.png", u"start1.png", u"start2.png", u"stop0.png",   u"stop1.png",
    u"stop2.png",  u"delete0.png", u"delete1.png", u"delete2.png"};

struct IconSet {
  std::mutex lock;
  bool loaded = false;
  std::array<LBitmap*, LUploadList::kIconCount> bitmaps{};
};

IconSet& Icons() {
  static IconSet icons;
  return icons;
}


constexpr double kMsPerDay = 86400000.0;
// Received objects waiting for their compression, at most: a device sending faster than the pool
// compresses then waits for its answers, and the uncompressed files on disk stay bounded.
constexpr size_t kCompressionQueue = 256;

}  // namespace

LUploadList::LUploadList(LWindowObject* window)
    : LShowObject(window),
      compressions_(std::make_unique<LIntakeCompression>(IntakeCompressionThreads(), kCompressionQueue)),
      releases_(std::make_unique<LRecordRelease>()),
      services_(std::make_unique<LUploadListServices>(*this)),
      listener_(std::make_unique<LSharedFolderListener>(*this)) {
  LoadIcons();
}

void LUploadList::LoadIcons() {
  IconSet& icons = Icons();
  std::lock_guard<std::mutex> guard(icons.lock);
  if (icons.loaded) return;
  try {
    const WideString folder = IncludeTrailingBackslash(ExtractFileDir(GetModulePath())) + u"icon/";
    for (int32_t i = 0; i < kIconCount; ++i) icons.bitmaps[i] = LIPlusObjectsPool::Instance().Open(folder + kIconNames[i]);
    icons.loaded = true;
  }
  LOG_CATCH_ALL(u"LUploadList::LUploadList")
}

LBitmap* LUploadList::Icon(int32_t index) {
  if (index < 0 || index >= kIconCount) return nullptr;
  IconSet& icons = Icons();
  std::lock_guard<std::mutex> guard(icons.lock);
  return icons.bitmaps[index];
}

// The queue may still be working on one of the records, or hold a start command for one. A pause
// posted behind those commands is taken only after them; once the queue has taken it and names none
// of the records as its job, nothing of the queue refers to them. Should it never get there, the
// records are left allocated rather than freed under the queue. The DICOM services go first: their
// connection threads call back into the list; the compressions they queued are finished next.
LUploadList::~LUploadList() {
  LMonitorDev::ClearRefusalSink(this);
  LMonitorDev::ClearTaskDiskSink(this);
  StopDicomServices();
  StopListening();
  DrainCompressions();
  ReleaseEntries();
}

void LUploadList::DrainCompressions() {
  try {
    compressions_->Drain();
  }
  LOG_CATCH_ALL(u"LUploadList::DrainCompressions")
}

bool LUploadList::CompressionsPending(const WideString& study) const { return compressions_->Pending(study); }

void LUploadList::ForgetReload() {
  if (!reloadPending_ || !HostWindow()) return;
  reloadPending_ = false;
  try {
    Uploader().DropReloadedJobs(HostWindow());
  }
  LOG_CATCH_ALL(u"LUploadList::~LUploadList")
}

void LUploadList::ReleaseEntries() {
  // A reload this view asked for and never took goes with the view.
  ForgetReload();
  releases_->Finish();
  DropDeferredStudies();
  if (entries.empty() && retired_.empty()) return;
  auto ours = [this](LUpQueueData* job) {
    if (!job) return false;
    for (const auto* records : {&entries, &retired_})
      for (LUpQueueData* entry : *records)
        if (entry == job) return true;
    return false;
  };
  bool released = false;
  try {
    bool queued = ours(QueueCurrentJob()) || !retired_.empty();
    for (LUpQueueData* entry : entries) {
      const int32_t state = entry->state.load();
      if (state == LUpQueueData::kUploading || state == LUpQueueData::kWaiting) queued = true;
    }
    if (queued) {
      PostQueue(cmd::kPauseJob, nullptr);
      const auto until = std::chrono::steady_clock::now() + releaseWait_;
      while ((QueuePending() > 0 || ours(QueueCurrentJob())) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      released = QueuePending() == 0 && !ours(QueueCurrentJob());
    } else {
      released = true;
    }
  }
  LOG_CATCH_ALL(u"LUploadList::~LUploadList")
  if (!released) {
    Log(2, u"LUploadList::~LUploadList", u"The upload queue still holds a job of the closed list; its records are kept");
  } else {
    for (LUpQueueData* entry : entries) entry->Delete();
    // Records removed from the list go with their files, as their removal asked.
    for (LUpQueueData* entry : retired_) entry->DeleteFiles();
    for (LUpQueueData* entry : retired_) entry->Delete();
  }
  entries.clear();
  entryByStudy.clear();
  retired_.clear();
}

void LUploadList::OnCreate() {
  loading = true;
  reloadPending_ = true;
  LJSON command;
  command["command"].SetInt(cmd::kReloadList);
  PostToUploadThread(command);
}

void LUploadList::OnWindowTimer(uint32_t id) {
  ResetHoverOutside();
  // Frees the removed records the queue has let go first (FreeRetired).
  RetryDeferredObjects();
  RetryDeferredStudies();
  compressions_->StartOverdue();
  WatchLogins();
  AskSettles();
  StartHeldJob();
  AutoStart();
  RetryFailed();
  WatchStall();
  TickTip();
}

void LUploadList::SendCount() {
  int32_t count = 0;
  for (const LUpQueueData* entry : entries) {
    const int32_t state = entry->state.load();
    if (state != LUpQueueData::kFinished && state != LUpQueueData::kFailed) ++count;
  }
  pendingCount = count;
  LJSON message;
  message["command"].SetInt(cmd::kPendingCount);
  message["count"].SetString(WideString(count));
  Notify(message);
}

void LUploadList::SaveList() {
  const WideString folder = ListFolder();
  if (folder.empty()) return;
  const WideString withoutAccount = Uploader().GetTempRoot();
  // The studies received before any login are named by the list of the account that took them:
  // "taken.ini" is read only when a record that names no account lies in that folder.
  std::map<WideString, WideString> owners;
  const bool ownersNeeded = std::any_of(entries.begin(), entries.end(), [&](const LUpQueueData* entry) {
    return entry->Account.FolderKey().empty() && entry->QueueFolder == withoutAccount;
  });
  if (folder != withoutAccount && ownersNeeded) owners = LStudiesTaken(withoutAccount).Owners();
  std::vector<const LUpQueueData*> named;
  for (const LUpQueueData* entry : entries)
    if (ListNames(*entry, owners)) named.push_back(entry);
  LIniFileConfig list;
  list.WriteInteger(u"info", u"size", static_cast<int32_t>(named.size()));
  for (size_t i = 0; i < named.size(); ++i) {
    list.WriteString(u"list", WideString(static_cast<int32_t>(i)), named[i]->StudyInstanceUID);
    if (named[i]->Refused) WriteRefusedRow(list, static_cast<int32_t>(i), *named[i]);
    // A job whose records stay in another folder (it began before a login) says where they are.
    const WideString& records = named[i]->QueueFolder;
    if (!records.empty() && records != folder) list.WriteString(u"folder", WideString(static_cast<int32_t>(i)), records);
  }
  list.SaveToFile(folder + u"datalist.ini");
  NoteStudiesTaken(folder);
}

bool LUploadList::ListNames(const LUpQueueData& entry, const std::map<WideString, WideString>& owners) const {
  return entry.Refused || StudyAccountKey(entry, Uploader(), &owners) == listAccount_;
}

// The jobs received before any login stay where they are, and the account's list names their
// folder; they are this account's for good, as the folder without an account notes (the reload
// notes those it takes in, this the ones the list took meanwhile).
void LUploadList::NoteStudiesTaken(const WideString& listFolder) {
  const WideString folder = Uploader().GetTempRoot();
  if (folder == listFolder || listAccount_.empty()) return;
  std::vector<WideString> uids;
  for (const LUpQueueData* entry : entries)
    if (!entry->Refused && entry->QueueFolder == folder) uids.push_back(entry->StudyInstanceUID);
  if (uids == notedTaken_) return;
  // Not written (a full disk): noted again at the next save. Those another account took keep it.
  if (LStudiesTaken(folder).Take(uids, listAccount_)) notedTaken_ = std::move(uids);
}

// Removes only entries that are done with and whose objects are all on the store: finished ones
// first, then failed ones, oldest first in each group. A study with an object stored nowhere else
// stays whatever its state (a week of refused registrations or of a store outage must not delete
// the oldest studies' only copies), and so do the queue's jobs, so the list may pass the cap until
// they go. One pass over the list; the records' files are deleted off the view's thread.
void LUploadList::TrimList() {
  if (entries.size() < kMaxEntries) return;
  const size_t target = entries.size() == kMaxEntries ? kMaxEntries - 1 : kMaxEntries;
  size_t excess = entries.size() - target;
  std::vector<bool> drop(entries.size(), false);
  for (int32_t wanted : {LUpQueueData::kFinished, LUpQueueData::kFailed})
    for (size_t i = 0; i < entries.size() && excess > 0; ++i)
      if (!drop[i] && entries[i]->state.load() == wanted && entries[i]->AllObjectsStored() &&
          !QueueRefersTo(entries[i])) {
        drop[i] = true;
        --excess;
      }
  std::vector<LUpQueueData*> kept, removed;
  kept.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) (drop[i] ? removed : kept).push_back(entries[i]);
  entries.swap(kept);
  for (LUpQueueData* entry : removed) {
    auto found = entryByStudy.find(entry->StudyInstanceUID);
    if (found != entryByStudy.end() && found->second == entry) entryByStudy.erase(found);
  }
  std::vector<LUpQueueData*> released;
  for (LUpQueueData* entry : removed) {
    // A refused row has no files, and a record whose study is listed again shares its files with
    // the newer entry: those are released here, at no cost to the disk.
    if (entry->Refused || entryByStudy.count(entry->StudyInstanceUID))
      ReleaseRecord(entry);
    else
      released.push_back(entry);
  }
  releases_->Release(std::move(released));
  if (excess > 0)
    Log(1, u"LUploadList::TrimList",
        u"The list holds " + WideString(static_cast<int32_t>(entries.size())) +
            u" entries; the others are not all stored or still the queue's");
}

void LUploadList::RemoveEntry(size_t index) {
  LUpQueueData* entry = entries[index];
  auto found = entryByStudy.find(entry->StudyInstanceUID);
  if (found != entryByStudy.end() && found->second == entry) entryByStudy.erase(found);
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
  ReleaseRecord(entry);
}

void LUploadList::ReleaseRecord(LUpQueueData* entry) {
  // A refused object's row has neither records nor files, and the queue never holds it; its study
  // gets a row again should it be refused again.
  if (entry->Refused) {
    refusedStudies.erase(entry->StudyUID);
    entry->Delete();
    return;
  }
  if (QueueRefersTo(entry)) {
    retired_.push_back(entry);
    return;
  }
  // A newer entry of the same study shares the record files (and received files of the same
  // objects): they are that entry's now, so only the old record goes.
  const auto live = entryByStudy.find(entry->StudyInstanceUID);
  if (live == entryByStudy.end() || live->second == entry) {
    // One whose lists are still in its record (or being read) is read and freed off this thread;
    // its study waits for that (StudyRecordRetiring), as a trimmed one's does.
    if (entry->ListsDeferred() || releases_->Loads(entry)) {
      releases_->Release({entry});
      return;
    }
    entry->DeleteFiles();
  } else
    HandOverKeptUploads(*entry, live->second);  // those the newer entry does not continue
  entry->Delete();
}

void LUploadList::FreeRetired() {
  std::vector<LUpQueueData*> waiting;
  waiting.swap(retired_);
  for (LUpQueueData* entry : waiting) ReleaseRecord(entry);
}

void LUploadList::LoadListsLater(LUpQueueData& entry) { releases_->Load(&entry); }

bool LUploadList::StudyRecordRetiring(const WideString& study) const {
  for (const LUpQueueData* entry : retired_)
    if (entry->StudyInstanceUID == study) return true;
  return releases_->Holds(study);
}

void LUploadList::WaitForQueueRelease(LUpQueueData* job) {
  if (!QueueRefersTo(job)) return;
  // The pause is taken after whatever the queue still holds for the job; the wait has no limit,
  // as the queue's own wait for a worker to finish its file has none.
  PostQueue(cmd::kPauseJob, nullptr);
  while (QueueRefersTo(job)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// One study starts at a time: the start this look posts makes the queue busy, and the other quiet
// studies start once the current one ends.
bool LUploadList::AutoStart() {
  if (UploadsWaitForLogin()) return false;
  const LDateTime now = Now();
  for (auto& [uid, entry] : entryByStudy) {
    // Not even marked waiting: the settle may be rewriting its records meanwhile.
    if (entry->state.load() != LUpQueueData::kReceiving || HeldForSettle(*entry)) continue;
    const int64_t quiet = ScaledMs(studyDoneSet.count(entry->StudyUID) ? kDoneQuietMs : kQuietMs);
    const double elapsed = (now.Value() - entry->UpdateTime.Value()) * kMsPerDay;
    // A study with objects still waiting (for their record line) is not complete yet, unless their
    // lines have kept failing for a while (a full disk): then what has its lines goes, and
    // uploading it frees the room the others wait for. The journal keeps them meanwhile.
    const bool waits = deferredObjects_.Holds(entry->StudyInstanceUID) &&
                       !deferredObjects_.MayStartWithout(entry->StudyInstanceUID, now.Value());
    if (elapsed <= static_cast<double>(quiet) || QueueBusy() || CompressionsPending(entry->StudyInstanceUID) || waits)
      continue;
    entry->state = LUpQueueData::kWaiting;
    entry->Save();
    if (entry->Files.empty() && entry->Errors.empty() &&
        (deferredObjects_.Unrecorded(entry->StudyInstanceUID) > 0 || entry->RecordsNameObjects())) {
      // Nothing of the study is listed yet (every record line of it failed so far): queued, it
      // would be called finished with nothing stored. It waits for its objects, a quiet time each.
      entry->state = LUpQueueData::kReceiving;
      entry->SaveState();
      entry->UpdateTime = now;
      continue;
    }
    if (const size_t missing = deferredObjects_.Unrecorded(entry->StudyInstanceUID))
      Log(2, u"LUploadList::AutoStart",
          u"The study is queued with the objects that have a record line; " + WideString(static_cast<int32_t>(missing)) +
              u" follow once theirs are written: " + entry->StudyInstanceUID);
    StartJob(entry);
    Invalidate();
    SendCount();
    LJSON message;
    message["command"].SetInt(cmd::kReceiveStatus);
    message["message"].SetString(WideString(u"数据接收完成，归档中..."));
    Notify(message);
    return true;
  }
  return false;
}

bool LUploadList::UploadsWaitForLogin() const { return Uploader().UploadsWaitForAccount(); }

void LUploadList::StartJob(LUpQueueData* job) {
  if (!UploadsWaitForLogin() && !HeldForSettle(*job) && NotedAsTheAccounts(*job) && !WaitsForItsAccount(*job)) {
    PostQueue(cmd::kStartJob, job);
    return;
  }
  if (heldStart_.empty()) heldStart_ = job->StudyInstanceUID;
  Invalidate();
}

// A job goes under its own account only: one whose record names none yet is given its folder's
// (written with its next save), and one that needs a login of its account that this run has not
// had waits for it, its row saying whose.
bool LUploadList::WaitsForItsAccount(LUpQueueData& job) {
  if (job.Refused) return false;
  TakeFolderAccount(job, Uploader());
  LAccountInfo account;
  WideString awaited;
  const bool waits = !StudyAccountOf(job, Uploader(), account, &awaited);
  if (awaited != job.AccountAwaited) Invalidate();
  job.AccountAwaited = waits ? awaited : WideString();
  return waits;
}

// Nothing of a study received before the login leaves under the account before it is noted as the
// account's: one the note could not be written for waits, held, and is noted at a later tick.
bool LUploadList::NotedAsTheAccounts(const LUpQueueData& job) const {
  const WideString root = Uploader().GetTempRoot();
  if (job.QueueFolder != root || job.Refused) return true;
  // The account whose list holds it takes it (the logged-in one while that list is on its way).
  return LStudiesTaken(root).Take({job.StudyInstanceUID},
                                  listAccount_.empty() ? Uploader().LastAccount().FolderKey() : listAccount_);
}

void LUploadList::WatchLogins() {
  const uint32_t outcomes = Uploader().LoginOutcomes();
  if (outcomes == loginOutcomesShown_) return;
  loginOutcomesShown_ = outcomes;
  Invalidate();
}

void LUploadList::StartHeldJob() {
  if (heldStart_.empty() || UploadsWaitForLogin() || QueueBusy()) return;
  const auto found = entryByStudy.find(heldStart_);
  heldStart_.clear();
  if (found == entryByStudy.end()) return;
  const int32_t state = found->second->state.load();
  if (state == LUpQueueData::kWaiting || state == LUpQueueData::kUploading) StartJob(found->second);
}

WideString LUploadList::ListFolder() const { return Uploader().AccountFolder(listAccount_); }

void LUploadList::PostQueue(int32_t command, LUpQueueData* job) { PostUploadCommand(command, job); }

size_t LUploadList::QueuePending() const {
  LUploadQueue* queue = GetUploadQueue();
  return queue ? queue->PendingCommands() : 0;
}

bool LUploadList::QueueRefersTo(const LUpQueueData* job) const {
  LUploadQueue* queue = GetUploadQueue();
  return queue && queue->RefersTo(job);
}

bool LUploadList::QueueBusy() const {
  LUploadQueue* queue = GetUploadQueue();
  return queue && !queue->Idle();
}

LUpQueueData* LUploadList::QueueCurrentJob() const {
  LUploadQueue* queue = GetUploadQueue();
  return queue ? queue->GetCurrentJob() : nullptr;
}

LUpQueueData* LUploadList::TakePreparedJob() { return GetUploadThread().TakeAnalysisJob(); }

void LUploadList::PostToUploadThread(const LJSON& command) { GetUploadThread().PostCommand(HostWindow(), command); }

void LUploadList::Notify(const LJSON& message) {
  if (HostWindow()) HostWindow()->UserMessage(message);
}

LDateTime LUploadList::Now() const { return LDateTime::Now(); }

WideString LUploadList::DicomConfigFolder() const { return ExtractFileDir(GetModulePath()); }

LServiceConfig& LUploadList::ServerConfig() const { return LServiceConfig::GetInstance(); }

WideString LUploadList::ModuleFolder() const { return ExtractFileDir(GetModulePath()); }

LUploadThread& LUploadList::Uploader() const { return GetUploadThread(); }
