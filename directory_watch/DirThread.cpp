#include "DirThread.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ChangeFolding.h"
#include "PollingFolderWatch.h"
#include "ReportedMark.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/CanonicalPath.h"
#include "SysUtils/FolderWatch.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/PrivateFolder.h"
#include "SysUtils/TimeScale.h"
#include "TaskPipeline.h"
#include "TaskQueue.h"
#include "TaskWriter.h"

namespace {

constexpr int64_t kIdlePollMs = 50;
constexpr int64_t kQuietSpanMs = 3000;
constexpr int64_t kRewatchPauseMs = 5000;
// How long one wait for changes may block before the thread looks at its flags again.
constexpr int32_t kBatchWaitMs = 500;
// The pause between two looks at the tree when no inotify watch can be had.
constexpr int64_t kPollIntervalMs = 2000;
// How far the time stamps of files may lag behind this clock (coarse stamps, a share's own clock):
// a file stamped this much before the last batch may still hold a change that batch missed.
constexpr std::chrono::seconds kStampSlack{5};
// How long a watch asked to end goes on reading the system's queue: changes made before the
// request are there already, so only a writer that never pauses keeps it reading this long.
constexpr std::chrono::milliseconds kEndingReadLimit{1000};

// Removes what an earlier run, ended in the middle of a write, left of its task files: temporary
// files that nobody renames any more.
void RemoveStaleTemporaryFiles(const WideString& taskFolder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(ToOsPath(taskFolder), ec)) {
    std::error_code ignored;
    if (entry.is_regular_file(ignored) && LAtomicFile::IsTemporaryName(FromOsPath(entry.path().filename().string()))) {
      std::filesystem::remove(entry.path(), ignored);
      Log(1, u"LDirThread::WatchDirectory", u"stale temporary file removed: " + FromOsPath(entry.path().string()));
    }
  }
}

}  // namespace

LDirThread::LDirThread(WideString programFolder)
    : programFolder_(std::move(programFolder)),
      tasks_(std::make_shared<LUnwrittenTasks>(programFolder_ + u"/tempfile/task/")) {}

void LDirThread::SetDirectory(WideString folder, WideString mode,
                              std::optional<std::chrono::system_clock::time_point> missedSince) {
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
  missedSince_ = missedSince;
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

std::unique_ptr<LPollingFolderWatch> LDirThread::PollingWatch(const WideString& folder, const WideString& why,
                                                              std::chrono::system_clock::time_point reportAfter) {
  Log(2, u"LDirThread::WatchDirectory", why + u"; the folder is polled every " +
                                            WideString(static_cast<int32_t>(ScaledMs(kPollIntervalMs))) + u" ms instead");
  return std::make_unique<LPollingFolderWatch>(folder, std::chrono::milliseconds(ScaledMs(kPollIntervalMs)), reportAfter);
}

bool LDirThread::WatchDirectory() {
  const char16_t* tag = u"LDirThread::WatchDirectory";
  Log(0, tag, u"启动监控目录 mode:" + WideString(fileMode_ ? 1 : 0) + u"..." + watchFolder_);
  WideString errorText;
  // The folder is watched where it really is: a watch on a link would see only the link.
  const WideString realFolder = CanonicalPath(watchFolder_);
  const auto watchStart = std::chrono::system_clock::now();
  std::unique_ptr<LFolderChangeSource> changes = OpenFolderWatch(realFolder, errorText);
  LPollingFolderWatch* polling = nullptr;  // the polling watch, while changes is one
  if (!changes && errorText == kWatchLimitReached) {
    auto replacement = PollingWatch(realFolder, errorText, std::chrono::system_clock::time_point::max());
    polling = replacement.get();
    changes = std::move(replacement);
  }
  if (!changes) {
    Log(2, tag, u"无法打开目录。错误:" + errorText);
    return false;
  }
  const WideString taskFolder = programFolder_ + u"/tempfile/task/";
  // Task files name the clinic's patients' folders: only this user reads them.
  ForcePrivateDirectories(taskFolder);
  RemoveStaleTemporaryFiles(taskFolder);
  // Ready once the task folder is too: whoever waits for this line finds no earlier run's leftovers.
  Log(0, tag, u"监控目录已就绪");
  LTaskWriter writer(taskFolder, watchFolder_);
  LChangeFolding folding(fileMode_, std::chrono::milliseconds(ScaledMs(kQuietSpanMs)), LChangeFolding::Clock::now());
  // Task files are written (and flushed) on threads of their own, batch by batch, so that this
  // thread goes on reading changes meanwhile: a device writing fast would otherwise overflow the
  // system's queue of changes. At the end it writes what still waits.
  LTaskQueue& tasks = tasks_->Queue();
  std::optional<LTaskPipeline> writing(std::in_place, tasks, writer, fileMode_);
  // What the last run had to leave unwritten when it ended comes first.
  tasks_->Restore(fileMode_);

  bool endedOnRequest = false;
  std::vector<WideString> names;
  // How far this watch has reported, for the watcher started in its place should it end by itself.
  LReportedMark reported(taskFolder, tasks);
  // Every change before the start of the last batch came in a batch: a watch that lost changes
  // needs to report only what changed after it.
  auto lastBatchStart = watchStart;
  // What another watcher, which ended by itself, may have missed is reported with the first batch,
  // as what the system dropped after an overflow.
  std::optional<std::chrono::system_clock::time_point> missedSince = std::exchange(missedSince_, std::nullopt);
  reported.Start(missedSince.value_or(watchStart));
  std::optional<std::chrono::steady_clock::time_point> readUntil;  // set once the watch is asked to end
  for (;;) {
    // Asked to end (the program is stopped), the watch still takes every change made before the
    // request: it reads what the system has queued until a batch brings nothing, hands those
    // tasks to the writer and only then ends.
    const bool ending = IsTerminated() || !startRequested_;
    if (ending && !readUntil) {
      readUntil = std::chrono::steady_clock::now() + kEndingReadLimit;
      if (polling) polling->LookNow();
    }
    names.clear();
    errorText.clear();
    const auto batchStart = std::chrono::system_clock::now();
    const bool watching = changes->NextBatch(names, ending ? 0 : kBatchWaitMs, errorText);
    const auto missedAfter = lastBatchStart - kStampSlack;
    lastBatchStart = batchStart;
    // Tasks given up while the disk refused them: what changed since is reported as after an overflow.
    if (const auto lost = writing->TakeLostSince()) missedSince = missedSince ? std::min(*missedSince, *lost) : *lost;
    if (!watching && errorText == kWatchLimitReached) {
      // The names of this batch are still handled below; from now on the tree is polled, and what
      // changed since the last batch (in folders without a watch) is reported by the first look.
      auto replacement = PollingWatch(realFolder, errorText, missedAfter);
      polling = replacement.get();
      changes = std::move(replacement);
    } else if (!watching) {
      Log(2, tag, u"监控失败。错误:" + errorText);
      // The watch set up again first reports what changed since the last batch (in a folder made
      // anew meanwhile, everything), and what this one still owed.
      const auto lastBatch = missedAfter + kStampSlack;
      missedSince_ = missedSince ? std::min(*missedSince, lastBatch) : lastBatch;
      break;
    } else if (errorText == kChangesLost || missedSince) {
      // The first look of a polling watch reports exactly what changed since then.
      const auto since = missedSince ? std::min(*missedSince - kStampSlack, missedAfter) : missedAfter;
      missedSince.reset();
      LPollingFolderWatch(realFolder, std::chrono::milliseconds(0), since).NextBatch(names, 0, errorText);
    }
    std::vector<WideString> queued;
    for (const WideString& name : names) {
      const auto kindOf = [this, &name] { return ItemKindOf(watchFolder_ + name); };
      switch (folding.Take(name, kindOf, LChangeFolding::Clock::now())) {
        case LChangeFolding::Outcome::Task:
          tasks.Add(folding.Relative());
          queued.push_back(folding.Relative());
          break;
        case LChangeFolding::Outcome::SkippedExtension:
          Log(0, tag, u"skipped ." + folding.Extension() + u": " + name);
          break;
        default:
          break;
      }
    }
    reported.Batch(batchStart, std::move(queued));
    // The tasks kept meanwhile have no file: from now on the watcher relies on its mark.
    if (writing->Keeping()) reported.KeepingTasks();
    tasks_->ForgetOnceWritten();
    if (ending && (names.empty() || std::chrono::steady_clock::now() >= *readUntil)) {
      endedOnRequest = true;
      break;
    }
  }
  if (endedOnRequest) tasks_->AllQueued();
  writing.reset();  // the tasks found so far are written before the watch is said to have ended
  tasks_->ForgetOnceWritten();
  // Every change told of has its task: the monitor need not look back past this watch. Tasks still
  // unwritten leave the mark until the program's end keeps them.
  if (endedOnRequest && !tasks.AnyUnwritten()) LReportedMark::Clear(taskFolder);
  Log(0, tag, u"结束监控目录");
  return endedOnRequest;
}
