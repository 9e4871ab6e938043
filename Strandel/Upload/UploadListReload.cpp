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

std::vector<LUpQueueData*> LUploadThread::TakeReloadedJobs() {
  std::lock_guard<std::mutex> guard(stateLock_);
  return std::exchange(reloadedJobs_, {});
}

void LUploadThread::ClearOldLogs() { ClearFiles(moduleFolder_ + u"/Logs/", u".log", kReloadKeepDays); }

void LUploadThread::ClearOldDicomFiles(const std::set<std::string>& listed) {
  ClearFiles(GetDicomDir(), u".dcm", kReloadKeepDays, &listed);
}

void LUploadThread::ReplayDeleteList() { ::ReplayDeleteList(GetTempDir() + u"delete.ini"); }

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
    std::lock_guard<std::mutex> guard(stateLock_);
    reloadedJobs_.insert(reloadedJobs_.end(), reloaded.begin(), reloaded.end());
  }
  LJSON finish;
  finish["command"].SetInt(3511);
  finish["Finish"].SetBool(true);
  Answer(slot, finish);
}
