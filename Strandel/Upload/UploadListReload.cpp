// Command 123: the upload list read back from the queue folder when its view is created. Removals
// that failed in an earlier run are tried again, old logs and received files that no record names
// go, and one job record per entry of "datalist.ini" is rebuilt for the controller, which takes
// them over on the final message 3511. Objects that were acknowledged to their device but that no
// job lists (a kill before the list took them) follow as messages 3510, as if they arrived then.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "Upload/UploadListReload.h"

#include "Strandel/Commands.h"
#include "Strandel/FrameObject.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/PartAborts.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/RefusedRow.h"
#include "Strandel/StudyAccount.h"
#include "Strandel/TempFileRemoval.h"
#include "Strandel/TransferCopy.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/NewFile.h"
#include "SysUtils/ParallelItems.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "Upload/RecordReadAhead.h"
#include "Upload/StudiesTaken.h"

namespace {

constexpr int32_t kReloadKeepDays = 6;
// File times lag the clock by a tick: a file this run wrote at its start is not taken for older.
constexpr std::chrono::seconds kRunStartMargin{2};

// When this run began: set as the library loads, before any object can be received.
std::chrono::system_clock::time_point RunStart() {
  static const std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  return start;
}
[[maybe_unused]] const std::chrono::system_clock::time_point kLoaded = RunStart();

// Threads that read the records ahead of the list's pass: the reading is part file system, part
// parsing.
constexpr size_t kReadAheadThreads = 4;
// A reload of a study the list does not name: no entry to take it from.
constexpr size_t kNoEntry = static_cast<size_t>(-1);

// Reads a job's record files; one that cannot be read (a folder in its place, an I/O error) leaves
// the job as far as it was read, and the reload goes on with it and the other studies.
bool ReadRecord(const WideString& uid, const std::function<void()>& read) {
  try {
    read();
    return true;
  } catch (const std::exception& e) {
    Log(2, u"LUploadThread::LoadUploadList", u"A record of the study cannot be read (" + WideString(e.what()) + u"): " + uid);
  }
  return false;
}

}  // namespace

std::vector<LUpQueueData*> LUploadListReload::Take(const LFrameTarget& window) {
  std::vector<LUpQueueData*> taken;
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->first == window) {
      taken.insert(taken.end(), it->second.begin(), it->second.end());
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void LUploadListReload::Drop(const LFrameTarget& window) {
  for (LUpQueueData* job : Take(window)) job->Delete();
}

std::vector<LCommandSlot> LUploadListReload::TakeAccountReloads() {
  std::vector<LFrameTarget> windows;
  {
    std::lock_guard<std::mutex> guard(lock_);
    windows.swap(beforeAccount_);
  }
  std::vector<LCommandSlot> reloads;
  for (const LFrameTarget& window : windows) {
    if (window && !LFrameObject::Exists(window)) continue;
    LCommandSlot slot;
    slot.Command = std::make_unique<LJSON>();
    (*slot.Command)["command"].SetInt(cmd::kReloadList);
    slot.Window = window;
    slot.Number = cmd::kReloadList;
    reloads.push_back(std::move(slot));
  }
  return reloads;
}

void LUploadThread::ClearOldLogs() { ClearFiles(moduleFolder_ + u"/Logs/", u".log", kReloadKeepDays); }

void LUploadThread::ClearOldDicomFiles(const std::vector<LUpQueueData*>& jobs) {
  LFilesNamedByRecords named(GetTempDir());
  const WideString folder = GetDicomDir();
  ClearFiles(folder, u".dcm", kReloadKeepDays, &named);
  // A received object is written in place and recorded once it is whole: one still unfinished that
  // nothing names was cut short by the end of an earlier run (its device was never told it is
  // stored). The objects this run is writing are younger than the run. The jobs' lists are read
  // only when such a file is found: a finished job may have left them in its record.
  bool jobsNamed = false;
  const auto unnamedUnfinished = [&](const WideString& path) {
    if (!LNewFile::IsUnfinished(path)) return false;
    if (!jobsNamed) {
      jobsNamed = true;
      for (const LUpQueueData* job : jobs) {
        job->LoadLists();
        for (const auto* list : {&job->Files, &job->Errors, &job->AttachFiles})
          for (const WideString& file : *list) named.Add(std::filesystem::path(ToOsPath(file)).lexically_normal().string());
      }
    }
    return !named.Names(std::filesystem::path(ToOsPath(path)).lexically_normal().string());
  };
  const int32_t count =
      ClearFilesBefore(folder, u".dcm", LDateTime(RunStart() - kRunStartMargin).Value(), &named, unnamedUnfinished);
  if (count > 0) Log(1, u"LUploadThread::LoadUploadList", u"Unfinished received files removed: " + WideString(count));
}

void LUploadThread::ClearStaleTemporaries() {
  // A record (or a replaced received object) is rewritten through a temporary file beside it,
  // renamed over it once whole: one that an earlier run left behind was cut short by its end, and
  // the file it was to replace is still whole. This run's own are younger than the run. A run
  // before the login wrote in the folder without an account, which a list opened with a login
  // never names as its own: its leftovers are looked for there too.
  const double before = LDateTime(RunStart() - kRunStartMargin).Value();
  const auto temporary = [](const WideString& path) { return LAtomicFile::IsTemporaryName(ExtractFileName(path)); };
  const std::set<WideString> folders{GetTempDir(), GetDicomDir(), GetTempRoot(), AccountDicomDir(WideString())};
  int32_t count = 0;
  for (const WideString& folder : folders) count += ClearFilesBefore(folder, u".tmp", before, nullptr, temporary);
  if (count > 0) Log(1, u"LUploadThread::LoadUploadList", u"Temporary files of unfinished writes removed: " + WideString(count));
}

std::vector<LUpQueueData*> LUploadThread::TakeReloadedJobs(const LFrameTarget& window) { return reload_->Take(window); }
void LUploadThread::DropReloadedJobs(const LFrameTarget& window) { reload_->Drop(window); }
void LUploadThread::LoadUploadList(LCommandSlot& slot) { reload_->Run(slot); }

std::vector<AnsiString> LUploadListReload::AcknowledgedOrphans(const std::vector<LUpQueueData*>& jobs,
                                                               const std::vector<WideString>& folders,
                                                               const StudyTest& othersStudy) {
  constexpr char16_t kTag[] = u"LUploadThread::LoadUploadList";
  // What each study's job holds: its files (those of _temp.txt included). Its SOP Instance UIDs
  // prove nothing: a UID may have been recorded while its file's record line was not.
  // Gathered for the studies the journals name only: a finished job may have left its lists in its
  // record.
  std::map<WideString, std::pair<const LUpQueueData*, std::set<WideString>>> byStudy;
  std::map<WideString, std::vector<const LUpQueueData*>> jobsOf;
  for (const LUpQueueData* job : jobs)
    if (!job->Refused) jobsOf[job->StudyInstanceUID].push_back(job);
  const auto held = [&](const WideString& study) {
    auto found = byStudy.find(study);
    if (found != byStudy.end()) return found;
    const auto own = jobsOf.find(study);
    if (own == jobsOf.end()) return byStudy.end();
    found = byStudy.emplace(study, std::make_pair(own->second.back(), std::set<WideString>())).first;
    for (const LUpQueueData* job : own->second) {
      job->LoadLists();
      for (const auto* list : {&job->Files, &job->Errors, &job->AttachFiles}) found->second.second.insert(list->begin(), list->end());
    }
    return found;
  };
  std::vector<AnsiString> orphans;
  std::map<std::pair<WideString, WideString>, std::vector<WideString>> gone;  // by journal folder and study
  for (const WideString& folder : folders) {
    for (const WideString& journal : IntakeJournalPaths(folder)) {
      for (const AnsiString& line : ReadIntakeJournal(journal)) {
        LJSON message;
        if (!message.LoadUtf8(line.c_str())) continue;
        const LReceivedObject object = LReceivedObject::FromJSON(message);
        // Another account's study, which that account's list takes back.
        if (othersStudy(object.StudyUID, folder)) continue;
        const WideString& file = object.file;
        const auto found = held(object.StudyUID);
        if (found != byStudy.end() && (found->second.first->ListsFile(file) || found->second.second.count(file))) continue;
        if (!FileExists(file)) {
          Log(2, kTag, u"An acknowledged object is in no job and its file is gone: " + file);
          gone[{folder, object.StudyUID}].push_back(file);
          continue;
        }
        Log(1, kTag, u"An acknowledged object no job lists is taken back into its study: " + file);
        orphans.push_back(line);
      }
    }
  }
  for (const auto& [where, files] : gone) DropGoneObjects(where.second, where.first, files, jobs);
  return orphans;
}

// A journal line whose object's file is gone names nothing any run can upload: kept, it would hold
// a study that lists no object of its own in receiving for ever, waiting for objects that never
// come. The line goes, and such a study fails, its row naming what is missing.
void LUploadListReload::DropGoneObjects(const WideString& study, const WideString& folder,
                                        const std::vector<WideString>& files, const std::vector<LUpQueueData*>& jobs) {
  ForgetJournalledObjects(study, folder, {});
  const auto found = std::find_if(jobs.begin(), jobs.end(), [&](const LUpQueueData* job) {
    return !job->Refused && job->StudyInstanceUID == study;
  });
  if (found == jobs.end()) return;
  LUpQueueData& job = **found;
  job.LoadLists();
  if (!job.Files.empty() || !job.Errors.empty() || job.RecordsNameObjects()) return;
  Log(2, u"LUploadThread::LoadUploadList", u"A study whose acknowledged objects are gone fails: " + study);
  job.state = LUpQueueData::kFailed;
  job.Finish = true;
  job.FinishTime = LDateTime::Now();
  job.ErrorInfo = MissingFilesText(files);
  job.AutoRetries = LUpQueueData::kNoRetry;
  job.Save();
}

// A job that failed in an earlier run (an outage, a refused registration) is tried again now, as
// long as a try can do something (LUpQueueData::WorthAnotherTry); the list then starts it like any
// waiting job.
void LUploadListReload::RetryAtReload(LUpQueueData& job) {
  constexpr char16_t kTag[] = u"LUploadThread::LoadUploadList";
  if (!job.WorthAnotherTry()) {
    // The list's retry looks again, for a file put back meanwhile.
    Log(1, kTag, u"A failed job whose objects not stored are damaged or gone stays failed: " + job.StudyInstanceUID);
    job.NameUnstoredFiles();
    return;
  }
  Log(1, kTag, u"A failed job is tried again at the reload: " + job.StudyInstanceUID);
  job.ReopenForRetry();
}

std::vector<int32_t> LUploadListReload::ListedEntries(LIniFileConfig& list, const WideString& path) {
  const int32_t size = list.ReadInteger(u"info", u"size", 0);
  std::vector<int32_t> entries;
  const auto take = [&](const WideString& index) {
    const int32_t i = index.ToInt();
    if (i >= 0 && i < size && WideString(i) == index) entries.push_back(i);
  };
  LStringList keys;
  list.ReadSection(u"list", keys);
  for (uint32_t k = 0; k < keys.Count(); ++k) take(keys[k]);
  LStringList sections;
  list.ReadSections(u"", sections);
  for (uint32_t k = 0; k < sections.Count(); ++k)
    if (sections[k].rfind(u"refused", 0) == 0) take(WideString(sections[k].substr(7)));
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  if (size > 0 && (entries.empty() || entries.back() < size - 1))
    Log(2, u"LUploadThread::LoadUploadList", u"The list file counts " + WideString(size) + u" entries and holds " +
                                                 WideString(static_cast<int32_t>(entries.size())) +
                                                 u", which are read: " + path);
  return entries;
}

std::vector<WideString> LUploadListReload::UnlistedRecords(const std::set<WideString>& named, const WideString& folder) {
  constexpr char16_t kTag[] = u"LUploadThread::LoadUploadList";
  std::vector<WideString> found;
  // The record files of the studies the list names are theirs: not read again. Looked up by hash:
  // a long history's paths differ only at their ends.
  std::unordered_set<std::u16string> listed;
  for (const WideString& uid : named)
    for (const char16_t* suffix : {u"_data.ini", u"_State.ini"}) listed.insert(LUpQueueData::RecordPath(uid, suffix, kTag, folder));
  std::error_code error;
  for (std::filesystem::directory_iterator it(ToOsPath(folder), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // A job is known by either of its two record files; each names the study inside.
    for (const char* suffix : {"_data.ini", "_State.ini"}) {
      const size_t length = std::char_traits<char>::length(suffix);
      if (name.size() <= length || name.compare(name.size() - length, length, suffix) != 0) continue;
      const WideString path = FromOsPath(it->path().string());
      if (listed.count(path)) continue;
      LIniFileConfig record;
      record.LoadFromFile(path);
      const WideString uid = record.ReadString(u"info", u"StudyInstanceUID", u"");
      // Only a record under its own study's name: a copy under another name is not a job.
      if (uid.empty() || named.count(uid) || LUpQueueData::RecordPath(uid, FromOsPath(suffix).c_str(), kTag, folder) != path)
        continue;
      if (std::find(found.begin(), found.end(), uid) == found.end()) found.push_back(uid);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

void LUploadListReload::Run(LCommandSlot& slot) {
  constexpr char16_t kTag[] = u"LUploadThread::LoadUploadList";
  // The folder of the account known now: a login that sets one while this runs is followed by the
  // account's own reload, so this one reads one folder throughout.
  const WideString account = thread_.LastAccount().FolderKey();
  const bool noAccount = account.empty();
  const WideString listFolder = thread_.GetTempDir();
  // Studies received before any login that an account took in are that account's for good: no
  // other list takes them, and the list read before a login no longer shows them.
  const WideString withoutAccount = thread_.GetTempRoot();
  const std::map<WideString, WideString> owners = LStudiesTaken(withoutAccount).Owners();
  const auto ownerOf = [&owners](const WideString& uid) {
    const auto found = owners.find(uid);
    return found == owners.end() ? WideString() : found->second;
  };
  const WideString recordFolder = GetQueueFolder();
  const StudyTest othersStudy = [&](const WideString& uid, const WideString& folder) {
    // A list written while another account was logged in may name that account's studies, whose
    // records lie in its own folder: they are that account's list's.
    if (folder != withoutAccount) return folder != recordFolder && folder != listFolder && !AccountKeyOfFolder(folder, withoutAccount).empty();
    const WideString owner = ownerOf(uid);
    return !owner.empty() && owner != account;
  };
  if (noAccount) {
    std::lock_guard<std::mutex> guard(lock_);
    beforeAccount_.push_back(slot.Window);
  }
  // Received files of an earlier run lie in the folder without an account while their jobs may lie
  // in the account's, which the first login names: they are not judged before it is known.
  const bool clearFiles = !(noAccount && thread_.FirstLoginUnderWay());
  thread_.ClearOldLogs();
  ReplayDeleteList(listFolder + u"delete.ini");
  thread_.ClearStaleTemporaries();
  // Aborts of uploads in parts whose jobs went in an earlier run: sent once this thread is idle.
  LoadPartAborts(listFolder + kPartAbortsFile);
  const double limit = LDateTime::Today().SubDays(kReloadKeepDays).Value();
  LIniFileConfig list;
  const WideString listPath = listFolder + u"datalist.ini";
  if (FileExists(listPath)) list.LoadFromFile(listPath);
  const std::vector<int32_t> indexes = ListedEntries(list, listPath);
  // The progress counts to the last entry the file holds.
  const int32_t size = indexes.empty() ? 0 : indexes.back() + 1;
  std::vector<LUpQueueData*> reloaded;
  std::set<WideString> named;
  // A study the list file names twice has two records to merge at once: both read whole.
  std::map<WideString, int32_t> listed;
  for (const int32_t i : indexes) ++listed[list.ReadString(u"list", WideString(i), u"")];
  // The records of the studies the list names once are read ahead; one it names twice is read in the
  // pass, after whatever the pass did to its other record.
  std::vector<LRecordReadAhead::Entry> entries(indexes.size());
  for (size_t n = 0; n < indexes.size(); ++n) {
    const WideString uid = list.ReadString(u"list", WideString(indexes[n]), u"");
    if (uid.empty() || listed[uid] != 1) continue;
    const WideString folder = list.ReadString(u"folder", WideString(indexes[n]), u"");
    if (othersStudy(uid, folder.empty() ? recordFolder : folder)) continue;
    entries[n] = {uid, folder.empty() ? recordFolder : folder};
  }
  LRecordReadAhead ahead(
      std::move(entries),
      [](LUpQueueData& job, const WideString& uid) {
        return ReadRecord(uid, [&job, &uid] { job.LoadDataFromIni(uid, LUpQueueData::Lists::kWhenNeeded); });
      },
      std::min<size_t>(UsableProcessors(), kReadAheadThreads));
  const auto reload = [&](const WideString& uid, const WideString& folder, size_t entry = kNoEntry) {
    named.insert(uid);
    bool recordRead = false;
    LUpQueueData* job = entry == kNoEntry ? nullptr : ahead.Take(entry, recordRead).release();
    if (!job) {
      job = new LUpQueueData;
      job->QueueFolder = folder.empty() ? recordFolder : folder;
      // A finished job's row is all the list needs of it at first: its lists (a CT volume's hundreds
      // of files, marks and UIDs) stay in its record until it is reopened, merged or removed.
      const LUpQueueData::Lists lists = listed[uid] > 1 ? LUpQueueData::Lists::kRead : LUpQueueData::Lists::kWhenNeeded;
      recordRead = ReadRecord(uid, [job, &uid, lists] { job->LoadDataFromIni(uid, lists); });
    }
    const bool dataRead = recordRead && IsRegularFile(LUpQueueData::RecordPath(uid, u"_data.ini", kTag, job->QueueFolder));
    const size_t dataListed = job->Files.size();
    // Lines of _temp.txt that no Save merged (a record write failed, or the run ended first) name
    // objects of the job as much as its lists do: without them it would be uploaded, or called
    // finished, with files missing. A job whose lists wait in its record has none.
    if (!job->ListsDeferred()) ReadRecord(uid, [job] { job->LoadTemp(); });
    // Before the age rule: a finished job that lists an object not uploaded is no longer finished.
    if (job->state == LUpQueueData::kFinished && job->Finish && !job->ListsDeferred())
      SettleFinished(*job, dataListed, dataRead);
    if (job->state != LUpQueueData::kFinished) job->TakeIdentityFromObjects();
    const bool old = job->UpdateTime.Value() < limit;
    // Only a finished job may go with its age: the files of one not yet uploaded are the only copy.
    if (old && job->state == LUpQueueData::kFinished) {
      job->DeleteFiles();
      job->Delete();
      return;
    }
    // A finished job's journal lines went as it completed; an earlier version's are dropped once.
    if (job->state == LUpQueueData::kFinished &&
        FileExists(LUpQueueData::RecordPath(uid, kIntakeJournalSuffix, kTag, job->QueueFolder)))
      job->ForgetListedJournalLines();
    if (old) Log(1, kTag, u"An unfinished job past its age is kept: " + uid);
    if (job->state == LUpQueueData::kFailed) RetryAtReload(*job);
    reloaded.push_back(job);
  };
  for (size_t n = 0; n < indexes.size(); ++n) {
    const int32_t i = indexes[n];
    const WideString uid = list.ReadString(u"list", WideString(i), u"");
    const WideString folder = list.ReadString(u"folder", WideString(i), u"");
    if (!uid.empty() && othersStudy(uid, folder.empty() ? recordFolder : folder)) {
      Log(1, kTag, u"A study another account took in is not listed: " + uid);
      continue;
    }
    if (!uid.empty()) {
      reload(uid, folder, n);
    } else if (LUpQueueData* row = ReadRefusedRow(list, i)) {
      // A refused object's row names no record nor file (the object's bytes stay in the error
      // folder, which keeps them for fewer days): like a finished job it goes with its age.
      if (row->FinishTime.Value() < limit)
        row->Delete();
      else
        reloaded.push_back(row);
    } else {
      continue;
    }
    LJSON progress;
    progress["command"].SetInt(cmd::kLoadProgress);
    progress["index"].SetInt(i + 1);
    progress["size"].SetInt(size);
    thread_.Answer(slot, progress);
  }
  // A study whose records are there but which the list file does not name (its write failed) is
  // still the queue's: a finished one stays known, an open one is uploaded.
  for (const WideString& uid : UnlistedRecords(named, listFolder)) {
    if (othersStudy(uid, listFolder)) continue;
    Log(1, kTag, u"A study the list file does not name is taken back from its records: " + uid);
    reload(uid, WideString());
  }
  std::vector<WideString> journals{listFolder};
  // Studies received before any login (of this run, or of one that ended before its login got
  // through) lie in the folder without an account: the account's list takes in those it does not
  // name yet and no other account took, as the objects received before a login go to the account
  // that logs in first. A study this account took in that its list no longer names was removed from
  // it, once done: it does not come back.
  if (!noAccount && withoutAccount != listFolder) {
    journals.push_back(withoutAccount);
    std::set<WideString> there;
    for (const LUpQueueData* job : reloaded)
      if (!job->Refused && job->QueueFolder == withoutAccount) there.insert(job->StudyInstanceUID);
    const auto join = [&](const WideString& uid, const char16_t* how) {
      if (there.count(uid) || othersStudy(uid, withoutAccount)) return;
      // Its objects took the account's UIDs (and its records went) before this list was read again.
      if (!FileExists(LUpQueueData::RecordPath(uid, u"_State.ini", kTag, withoutAccount)) &&
          !FileExists(LUpQueueData::RecordPath(uid, u"_data.ini", kTag, withoutAccount)))
        return;
      there.insert(uid);
      const size_t before = reloaded.size();
      reload(uid, withoutAccount);
      if (ownerOf(uid) == account && reloaded.size() > before && reloaded.back()->state == LUpQueueData::kFinished) {
        Log(1, kTag, u"A finished study this account took in and removed from its list stays out of it: " + uid);
        reloaded.back()->Delete();
        reloaded.pop_back();
        return;
      }
      Log(1, kTag, WideString(how) + uid);
    };
    LIniFileConfig before;
    const WideString beforePath = withoutAccount + u"datalist.ini";
    if (FileExists(beforePath)) before.LoadFromFile(beforePath);
    const int32_t count = before.ReadInteger(u"info", u"size", 0);
    for (const int32_t i : ListedEntries(before, beforePath)) {
      const WideString uid = before.ReadString(u"list", WideString(i), u"");
      if (uid.empty()) {
        // A refused object's row goes with its age, as the list's own do (the list keeps one per study).
        if (LUpQueueData* row = ReadRefusedRow(before, i)) {
          if (row->FinishTime.Value() < limit)
            row->Delete();
          else
            reloaded.push_back(row);
        }
        continue;
      }
      join(uid, u"A study received before any login joins the account's list: ");
    }
    for (const WideString& uid : UnlistedRecords(there, withoutAccount))
      join(uid, u"A study received before any login joins the account's list from its records: ");
    // Each is this account's from now on; the list of the folder without an account names none of
    // them (nor its refused rows, which this list took too).
    LStudiesTaken(withoutAccount).Take(std::vector<WideString>(there.begin(), there.end()), account);
    if (count > 0) {
      LIniFileConfig emptied;
      emptied.WriteInteger(u"info", u"size", 0);
      emptied.SaveToFile(beforePath);
    }
  }
  const std::vector<AnsiString> orphans = AcknowledgedOrphans(reloaded, journals, othersStudy);
  // Forwarder's copies that a run ended before its compression wrote them.
  RecoverTransferCopies(thread_.GetTransferDir());
  // Received files past their age go only once no record names them.
  if (clearFiles) thread_.ClearOldDicomFiles(reloaded);
  {
    // The jobs of views that closed before they took theirs are nobody's: only the records go,
    // the files stay for the list that is open now.
    std::vector<LUpQueueData*> orphaned;
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.emplace_back(slot.Window, std::move(reloaded));
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->first && !LFrameObject::Exists(it->first)) {
        orphaned.insert(orphaned.end(), it->second.begin(), it->second.end());
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
    for (LUpQueueData* job : orphaned) job->Delete();
  }
  LJSON finish;
  finish["command"].SetInt(cmd::kLoadProgress);
  finish["Finish"].SetBool(true);
  // The account whose list this is: the list file the view writes from now on.
  finish["Account"].SetString(account);
  thread_.Answer(slot, finish);
  // After the list has its jobs: each object then joins its study's job as if it arrived now.
  for (const AnsiString& line : orphans) {
    LJSON message;
    message.LoadUtf8(line.c_str());
    thread_.Answer(slot, message);
  }
}
