// Command 123: the upload list read back from the queue folder when its view is created. Removals
// that failed in an earlier run are tried again, old logs and received files go, and one job
// record per entry of "datalist.ini" is rebuilt for the controller, which takes them over on the
// final message 3511.
#include <filesystem>
#include <set>
#include <utility>

#include "Strandel/FrameObject.h"
#include "Strandel/TempFileRemoval.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"

namespace {

constexpr int32_t kReloadKeepDays = 6;

}  // namespace

std::vector<LUpQueueData*> LUploadThread::TakeReloadedJobs(const LFrameTarget& window) {
  std::vector<LUpQueueData*> taken;
  std::lock_guard<std::mutex> guard(stateLock_);
  for (auto it = reloadedJobs_.begin(); it != reloadedJobs_.end();) {
    if (it->first == window) {
      taken.insert(taken.end(), it->second.begin(), it->second.end());
      it = reloadedJobs_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void LUploadThread::DropReloadedJobs(const LFrameTarget& window) {
  for (LUpQueueData* job : TakeReloadedJobs(window)) job->Delete();
}

void LUploadThread::ClearOldLogs() { ClearFiles(moduleFolder_ + u"/Logs/", u".log", kReloadKeepDays); }

void LUploadThread::ClearOldDicomFiles(const std::set<std::string>& listed) {
  ClearFiles(GetDicomDir(), u".dcm", kReloadKeepDays, &listed);
}

void LUploadThread::ReplayDeleteList() {
  const WideString path = GetTempDir() + u"delete.ini";
  LIniFileConfig previous;
  if (FileExists(path)) previous.LoadFromFile(path);
  LStringList deletes, errors;
  previous.ReadSection(u"delete", deletes);
  previous.ReadSection(u"error", errors);
  // A failure is logged by the removal itself; only what is still left goes into the new list.
  LIniFileConfig remaining;
  for (uint32_t i = 0; i < deletes.Count(); ++i)
    if (!DeleteTempFile(deletes[i])) remaining.WriteString(u"delete", deletes[i], u"");
  for (uint32_t i = 0; i < errors.Count(); ++i)
    if (!MoveErrorFile(errors[i])) remaining.WriteString(u"error", errors[i], u"");
  remaining.WriteString(u"time", u"current", LDateTime::Now().ToString());
  remaining.SaveToFile(path);
}

void LUploadThread::LoadUploadList(LCommandSlot& slot) {
  constexpr char16_t kTag[] = u"LUploadThread::LoadUploadList";
  ClearOldLogs();
  ReplayDeleteList();
  const double limit = LDateTime::Today().SubDays(kReloadKeepDays).Value();
  LIniFileConfig list;
  const WideString listPath = GetTempDir() + u"datalist.ini";
  if (FileExists(listPath)) list.LoadFromFile(listPath);
  const int32_t size = list.ReadInteger(u"info", u"size", 0);
  std::vector<LUpQueueData*> reloaded;
  std::set<std::string> listed;  // files the kept jobs still need
  for (int32_t i = 0; i < size; ++i) {
    const WideString uid = list.ReadString(u"list", WideString(i), u"");
    if (uid.empty()) continue;
    auto* job = new LUpQueueData;
    job->LoadDataFromIni(uid);
    const bool old = job->UpdateTime.Value() < limit;
    // Only a finished job may go with its age: the files of one not yet uploaded are the only copy.
    if (old && job->state == LUpQueueData::kFinished) {
      job->DeleteFiles();
      job->Delete();
    } else {
      if (old) Log(1, kTag, u"An unfinished job past its age is kept: " + uid);
      for (const auto* files : {&job->Files, &job->Errors, &job->AttachFiles})
        for (const WideString& file : *files) listed.insert(std::filesystem::path(ToOsPath(file)).lexically_normal().string());
      reloaded.push_back(job);
    }
    LJSON progress;
    progress["command"].SetInt(3511);
    progress["index"].SetInt(i + 1);
    progress["size"].SetInt(size);
    Answer(slot, progress);
  }
  // Received files past their age go only once no kept job lists them.
  ClearOldDicomFiles(listed);
  {
    // The jobs of views that closed before they took theirs are nobody's: only the records go,
    // the files stay for the list that is open now.
    std::vector<LUpQueueData*> orphaned;
    std::lock_guard<std::mutex> guard(stateLock_);
    reloadedJobs_.emplace_back(slot.Window, std::move(reloaded));
    for (auto it = reloadedJobs_.begin(); it != reloadedJobs_.end();) {
      if (it->first && !LFrameObject::Exists(it->first)) {
        orphaned.insert(orphaned.end(), it->second.begin(), it->second.end());
        it = reloadedJobs_.erase(it);
      } else {
        ++it;
      }
    }
    for (LUpQueueData* job : orphaned) job->Delete();
  }
  LJSON finish;
  finish["command"].SetInt(3511);
  finish["Finish"].SetBool(true);
  Answer(slot, finish);
}
