// The device monitor's real-time work: each tick of the "ListenDir" timer reads the task files the
// watcher (Faldmere) writes, lets each task settle, and hands the changed file or folder to the
// converter the vendor needs.
#include <atomic>
#include <optional>

#include "Strandel/MonitorDev.h"
#include "SysUtils/CanonicalPath.h"
#include "SysUtils/FileSearch.h"
#include "SysUtils/FileVersion.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "SysUtils/TimeScale.h"
#include "ConvertedFiles.h"
#include "DeviceTree.h"
#include "TaskFileRules.h"
#include "TaskSchedule.h"
#include "VendorTable.h"

namespace {

// Tasks taken in one tick; tasks not ready yet (their file still written, or dated ahead by a
// device clock running fast) are passed over and do not count.
constexpr int32_t kTasksPerTick = 10;
constexpr int32_t kIdleTickLimit = 60;
constexpr double kMsPerDay = 86400000.0;

// Ticks without a task file since the last processed one (the timer thread only).
std::atomic<int32_t> idleTicks{0};


// A task must have been quiet for the settle time: the watcher rewrites a task while its folder
// keeps changing. One dated ahead of the clock (set back since the watcher wrote it) would wait
// until the clock caught up: it is judged as a file dated ahead is, by whether its file stayed
// the same over one settle span.
bool Settled(const LDateTime& since, const WideString& taskPath, LTickSettle& settle) {
  const double age = (LDateTime::Now() - since).Value() * kMsPerDay;
  if (age < 0) return !settle.StillBeingWritten(taskPath);
  return age > static_cast<double>(ScaledMs(kSettleMs));
}

LTaskReading ReadTask(const WideString& taskPath, const WideString& deviceFolder) {
  LIniFileConfig task;
  task.LoadFromFile(taskPath);
  LTaskReading reading;
  reading.time = task.ReadDateTime(u"task", u"time", LDateTime());
  reading.verdict = CheckTask(task, deviceFolder, reading.target);
  return reading;
}

bool Ready(const LTaskReading& task, const WideString& taskPath, int32_t vendor, LTickSettle& settle) {
  if (!Settled(task.time, taskPath, settle)) return false;
  if (task.verdict == TaskVerdict::kFile) return !settle.StillBeingWritten(task.target);
  // The whole tree a walk takes must have been quiet for the settle time: the watcher writes a
  // folder's task once for a burst of changes, and a file taken half-written is never taken again.
  if (task.verdict == TaskVerdict::kFolder)
    return !settle.TreeStillBeingWritten(task.target, VendorRow(vendor).folderTaskEntersSubfolders);
  return true;
}

}  // namespace

TaskVerdict CheckTask(LIniFileConfig& task, const WideString& deviceFolder, WideString& target) {
  if (task.ReadInteger(u"task", u"mode", 0) == 1) {
    target = task.ReadString(u"task", u"file", u"");
    return IsDeviceFile(target, deviceFolder) ? TaskVerdict::kFile : TaskVerdict::kOutside;
  }
  target = task.ReadString(u"task", u"path", u"");
  if (CanonicalPath(target) == deviceFolder) return TaskVerdict::kDeviceFolderItself;
  return IsDeviceFile(target, deviceFolder) ? TaskVerdict::kFolder : TaskVerdict::kOutside;
}

void LMonitorDev::OnTimer() {
  try {
    // A watcher that died (a crash, the OOM killer) would leave every later file without a task.
    Watcher().RestartIfEnded();
    LookAtTaskDisk();
    ProcessTasks();
  } catch (...) {
    LogCurrentException(u"LMonitorDev::OnTimer");
  }
}

void LMonitorDev::ProcessTasks() {
  const LMonitorSettings settings = Settings();
  const WideString deviceFolder = CanonicalPath(settings.deviceFolder);
  LStringList tasks;
  // Every task is listed: a window of the first few would be held by tasks that are not ready,
  // however many ready ones lie behind them.
  FindFiles(tasks, true, settings.taskFolder, u"ini", 0);
  if (realTimeActive && tasks.Count() == 0 && ++idleTicks == kIdleTickLimit) {
    idleTicks = 0;
    realTimeActive = false;
  }
  taskSchedule_->KeepOnly(tasks);
  tickSettle_->Prune();
  const LTaskSchedule::Clock::time_point now = LTaskSchedule::Clock::now();
  int32_t taken = 0;
  for (uint32_t i = 0; i < tasks.Count() && taken < kTasksPerTick; ++i) {
    const WideString taskPath = tasks[i];
    // The watcher rewrites a task (a new file renamed over it) while its folder keeps changing,
    // also while the task is being worked on: only the version read here is removed afterwards.
    const LFileVersion version = FileVersionOf(taskPath);
    if (taskSchedule_->Pausing(taskPath, version, now)) continue;
    // While its file stays the same, a task not ready is not read again: only whether it has
    // become ready is looked at. One that has is read afresh, its path judged as it is now.
    const LTaskReading* waiting = taskSchedule_->NotReadyReading(taskPath, version);
    if (waiting && !Ready(*waiting, taskPath, settings.vendor, *tickSettle_)) continue;
    LTaskReading reading = ReadTask(taskPath, deviceFolder);
    if (!Ready(reading, taskPath, settings.vendor, *tickSettle_)) {
      taskSchedule_->NotReady(taskPath, version, std::move(reading));
      continue;
    }
    const TaskVerdict verdict = reading.verdict;
    const WideString& target = reading.target;
    ++taken;
    bool failed = false;
    // Whatever throws out of one task is that task's failure: the tick goes on with the others.
    try {
      switch (verdict) {
        case TaskVerdict::kDeviceFolderItself:
          EndTask(taskPath, version);
          Log(1, u"LMonitorDev::OnTimer", u"task for the device folder itself removed: " + target);
          continue;
        case TaskVerdict::kOutside:
          EndTask(taskPath, version);
          Log(2, u"LMonitorDev::OnTimer", u"task outside the device folder removed: " + target);
          continue;
        case TaskVerdict::kFile: {
          idleTicks = 0;
          realTimeActive = true;
          const std::optional<LTakenFile> before = TakenFileOf(target);
          if (before && converted_->Holds(target, *before)) {
            EndTask(taskPath, version);
            Log(0, u"", u"unchanged since it was converted; the task ends: " + target);
            continue;
          }
          const LConversion result = ConvertVendorFile(LVendorWalk::kFileTask, settings.vendor, ExtractFileDir(target),
                                                       ExtractFileName(target));
          failed = result.kind() == LConversion::Failed;
          // Remembered only when the file did not change while it was converted.
          if (result && before && TakenFileOf(target) == before) converted_->Remember(target, *before);
          // A Stop ends an extraction as a failure: the task and the later ones stay for the next
          // start rather than being dropped.
          if (!monitoring) {
            Log(0, u"", u"实时数据处理被终止...");
            return;
          }
          // A file deleted since has nothing left to try: its task ends.
          failed = failed && FileExists(target);
          break;
        }
        case TaskVerdict::kFolder:
          idleTicks = 0;
          realTimeActive = true;
          realTimeCount = 0;
          Log(0, u"", u"获取实时数据..." + target);
          // A walk of a folder deleted since meets no file, and its task ends.
          failed = !ProcessTaskFolder(target);
          if (!monitoring) {
            Log(0, u"", u"实时数据处理被终止...");
            return;
          }
          break;
      }
    } catch (...) {
      LogCurrentException(u"LMonitorDev::OnTimer");
      failed = true;
    }
    if (failed) {
      // The converter logged the failure; the task stays, for a try once the cause may be gone.
      const int64_t pause = taskSchedule_->Failed(taskPath, version, LTaskSchedule::Clock::now());
      Log(1, u"LMonitorDev::OnTimer",
          u"the task is kept and tried again in " + WideString(pause) + u" ms: " + target);
      continue;
    }
    EndTask(taskPath, version);
    Log(0, u"", u"处理实时数据..." + WideString(realTimeCount.load()));
  }
}

void LMonitorDev::EndTask(const WideString& taskPath, const LFileVersion& version) {
  // The watcher writes the next task of the same folder under the same name: it starts afresh.
  taskSchedule_->Forget(taskPath);
  RemoveFileVersion(taskPath, version);
}

bool LMonitorDev::ProcessTaskFolder(WideString folder) {
  return WalkVendorFolder(LVendorWalk::kFolderTask, std::move(folder));
}
