#include "DirThread.h"

#include <chrono>
#include <thread>
#include <vector>

#include "ChangeFolding.h"
#include "SysUtils/FolderWatch.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/PrivateFolder.h"
#include "SysUtils/TimeScale.h"
#include "TaskWriter.h"

namespace {

constexpr int64_t kIdlePollMs = 50;
constexpr int64_t kQuietSpanMs = 3000;
constexpr int64_t kRewatchPauseMs = 5000;
// How long one wait for changes may block before the thread looks at its flags again.
constexpr int32_t kBatchWaitMs = 500;

}  // namespace

LDirThread::LDirThread(WideString programFolder) : programFolder_(std::move(programFolder)) {}

void LDirThread::SetDirectory(WideString folder, WideString mode) {
  if (running_) {
    Log(2, u"", u"Task is being executed...");
    return;
  }
  if (folder.empty()) {
    Log(2, u"", u"The directory cannot be empty");
    return;
  }
  if (!DirectoryExists(folder)) {
    Log(2, u"", u"directory does not exist:" + folder);
    return;
  }
  fileMode_ = mode == u"File";
  watchFolder_ = IncludeTrailingBackslash(folder.TrimRight());
  startRequested_ = true;
}

void LDirThread::Execute() {
  while (!IsTerminated()) {
    if (!startRequested_) {
      // A plain sleep: a timed-out event wait writes a log record each time.
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
      continue;
    }
    running_ = true;
    const bool endedOnRequest = WatchDirectory();
    running_ = false;
    if (endedOnRequest) {
      startRequested_ = false;
      continue;
    }
    // The folder may come back (a device share remounted, a folder remade): keep trying rather
    // than idling with the single-instance lock held and nobody watching.
    Log(2, u"LDirThread::WatchDirectory", u"the watch has ended; it is set up again in 5 seconds");
    for (int64_t waited = 0; waited < ScaledMs(kRewatchPauseMs) && !IsTerminated(); waited += kIdlePollMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
  }
}

bool LDirThread::WatchDirectory() {
  const char16_t* tag = u"LDirThread::WatchDirectory";
  Log(0, tag, u"启动监控目录 mode:" + WideString(fileMode_ ? 1 : 0) + u"..." + watchFolder_);
  WideString errorText;
  std::unique_ptr<LFolderChangeSource> changes = OpenFolderWatch(watchFolder_, errorText);
  if (!changes) {
    Log(2, tag, u"无法打开目录。错误:" + errorText);
    return false;
  }
  const WideString taskFolder = programFolder_ + u"/tempfile/task/";
  // Task files name the clinic's patients' folders: only this user reads them.
  ForcePrivateDirectories(taskFolder);
  LTaskWriter writer(taskFolder, watchFolder_);
  LChangeFolding folding(fileMode_, std::chrono::milliseconds(ScaledMs(kQuietSpanMs)), LChangeFolding::Clock::now());

  bool endedOnRequest = false;
  std::vector<WideString> names;
  for (;;) {
    names.clear();
    if (!changes->NextBatch(names, kBatchWaitMs, errorText)) {
      Log(2, tag, u"监控失败。错误:" + errorText);
      break;
    }
    if (!startRequested_ || IsTerminated()) {
      endedOnRequest = true;
      break;
    }
    for (const WideString& name : names) {
      switch (folding.Take(name, ItemKindOf(watchFolder_ + name), LChangeFolding::Clock::now())) {
        case LChangeFolding::Outcome::Task:
          if (fileMode_)
            writer.SetFileTask(folding.Relative());
          else
            writer.SetTask(folding.Relative());
          break;
        case LChangeFolding::Outcome::SkippedExtension:
          Log(0, tag, u"skipped ." + folding.Extension() + u": " + name);
          break;
        default:
          break;
      }
    }
  }
  Log(0, tag, u"结束监控目录");
  return endedOnRequest;
}
