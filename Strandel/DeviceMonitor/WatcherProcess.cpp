#include "Strandel/WatcherProcess.h"

#include <algorithm>
#include <vector>

#include "Strandel/MonitorDev.h"
#include "SysUtils/FolderWatch.h"
#include "SysUtils/GrowingPause.h"
#include "SysUtils/Log.h"
#include "SysUtils/MutexObject.h"
#include "SysUtils/ProcessEnding.h"
#include "SysUtils/ProgramStart.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/TimeScale.h"

namespace {

// The watcher holds this mutex while it runs: a second one would find it taken and exit.
constexpr char16_t kWatcherMutex[] = u"Global\\OVFaldmere";
// How long a watcher ended by force may take to be gone.
constexpr int64_t kWatcherKilledWaitMs = 5000;
// Asked to end, the watcher first writes the tasks of the changes it has been told of and keeps
// those it could not for its next start (kWatcherEndGraceMs covers that); only then is it ended by
// force. Files written just before a Stop are imported after the next Start.
// A watcher that ended by itself may have been told of changes it had not written as tasks yet:
// the new one reports what changed since this long before the end (and its own slack for coarse
// file times on top).
constexpr std::chrono::seconds kUnwrittenSpan{10};
// A watcher that ends this soon after its start again and again (it cannot run here) is started
// again after a pause that grows with each such end, not on every tick.
constexpr std::chrono::seconds kEarlyEnd{60};
constexpr int64_t kRestartPauseMs = 5000;
constexpr int64_t kRestartPauseCeilingMs = 5 * 60 * 1000;

WideString MissedSinceArgument(std::chrono::system_clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count();
  return WideString(kMissedSinceOption) + WideString(static_cast<int64_t>(ms));
}

}  // namespace

void LWatcherProcess::StartWatcher(std::optional<Clock::time_point> missedSince) {
  const LMonitorSettings settings = monitor_.Settings();
  {
    LMutexObject mutex;
    if (!mutex.Create(kWatcherMutex)) {
      Log(1, u"CBremwickDlg::OnInitDialog", u"Mutex Create failed!");
      int error = 0;
      EndProcessByPath(settings.watcherPath, kWatcherKilledWaitMs, error, kWatcherEndGraceMs);
      SleepScaled(100);
    }
  }  // released here, so that the new watcher can take it
  std::vector<WideString> command = {settings.watcherPath, u"build", settings.deviceFolder};
  if (missedSince) command.push_back(MissedSinceArgument(*missedSince));
  uint32_t pid = 0;
  const int error = StartProgram(command, pid);
  if (error != 0) {
    Log(2, u"LMonitorDev::StartWatcher", u"the watcher could not be started: " + settings.watcherPath + GetLastErrorTextW(error));
    return;
  }
  auto end = std::make_shared<LEnd>();
  ReapWhenEnded(pid, [end] {
    end->at = Clock::now();
    end->ended = true;
  });
  end_ = std::move(end);
  endNoticed_ = false;
  startedAt_ = Clock::now();
  missedSince_ = missedSince;
  watcherProcessId_ = pid;
  Log(0, u"", u"启动实时监听（" + WideString(pid) + u")..." + settings.deviceFolder);
}

void LWatcherProcess::RestartIfEnded() {
  const uint32_t pid = watcherProcessId_;
  if (pid == 0 || !end_ || !end_->ended) return;
  const Clock::time_point endedAt = end_->at;
  if (!endNoticed_) {
    endNoticed_ = true;
    earlyEnds_ = endedAt - startedAt_ < kEarlyEnd ? earlyEnds_ + 1 : 0;
    Log(2, u"LMonitorDev::OnTimer", u"the watcher (" + WideString(pid) +
                                        u") has ended unexpectedly; it is started again and takes in what changed meanwhile");
  }
  const int64_t pause = earlyEnds_ <= 1 ? 0 : ScaledMs(GrowingPauseMs(kRestartPauseMs, kRestartPauseCeilingMs, earlyEnds_ - 2));
  if (Clock::now() < endedAt + std::chrono::milliseconds(pause)) return;
  Clock::time_point missedSince = endedAt - kUnwrittenSpan;
  // One that ended before it could have reported what the one before missed leaves that to the next.
  if (earlyEnds_ > 0 && missedSince_) missedSince = std::min(missedSince, *missedSince_);
  watcherProcessId_ = 0;
  StartWatcher(missedSince);
}

void LWatcherProcess::EndWatcher() {
  const uint32_t pid = watcherProcessId_.exchange(0);
  if (pid == 0) return;
  const WideString path = monitor_.Settings().watcherPath;
  int error = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int64_t grace = attempt == 0 ? kWatcherEndGraceMs : 0;
    if (EndProcessById(pid, path, kWatcherKilledWaitMs, error, grace) != LProcessEnding::NotEnded) break;
    SleepScaled(100);
  }
  Log(0, u"", u"关闭实时监听(" + WideString(pid) + u")");
}
