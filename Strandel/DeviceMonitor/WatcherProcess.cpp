#include "Strandel/WatcherProcess.h"

#include "Strandel/MonitorDev.h"
#include "SysUtils/Log.h"
#include "SysUtils/MutexObject.h"
#include "SysUtils/ProcessEnding.h"
#include "SysUtils/ProgramStart.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/TimeScale.h"

namespace {

// The watcher holds this mutex while it runs: a second one would find it taken and exit.
constexpr char16_t kWatcherMutex[] = u"Global\\OVFaldmere";
constexpr int64_t kWatcherEndWaitMs = 5000;
// Asked to end, the watcher first writes the tasks of the changes it has been told of (within 3
// seconds by its own count); only then is it ended by force. Files written just before a Stop are
// imported after the next Start.
constexpr int64_t kWatcherFinishMs = 4000;

}  // namespace

void LWatcherProcess::StartWatcher() {
  const LMonitorSettings settings = monitor_.Settings();
  {
    LMutexObject mutex;
    if (!mutex.Create(kWatcherMutex)) {
      Log(1, u"CBremwickDlg::OnInitDialog", u"Mutex Create failed!");
      int error = 0;
      EndProcessByPath(settings.watcherPath, kWatcherEndWaitMs, error, kWatcherFinishMs);
      SleepScaled(100);
    }
  }  // released here, so that the new watcher can take it
  uint32_t pid = 0;
  const int error = StartProgram({settings.watcherPath, u"build", settings.deviceFolder}, pid);
  if (error != 0) {
    Log(2, u"LMonitorDev::StartWatcher", u"the watcher could not be started: " + settings.watcherPath + GetLastErrorTextW(error));
    return;
  }
  ReapWhenEnded(pid);
  watcherProcessId_ = pid;
  Log(0, u"", u"启动实时监听（" + WideString(pid) + u")..." + settings.deviceFolder);
}

void LWatcherProcess::EndWatcher() {
  const uint32_t pid = watcherProcessId_.exchange(0);
  if (pid == 0) return;
  const WideString path = monitor_.Settings().watcherPath;
  int error = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int64_t grace = attempt == 0 ? kWatcherFinishMs : 0;
    if (EndProcessById(pid, path, kWatcherEndWaitMs, error, grace) != LProcessEnding::NotEnded) break;
    SleepScaled(100);
  }
  Log(0, u"", u"关闭实时监听(" + WideString(pid) + u")");
}
