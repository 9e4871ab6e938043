// LWatcherProcess: the device monitor's directory-watch program (Faldmere), run on the device
// folder. Starting it first ends a watcher left running (found through its named mutex, ended by
// its program path); ending it ends the one it started. A watcher is asked to end first and given
// a few seconds to write the tasks of the changes it was told of; only then is it ended by force. The program path and the device folder
// are those the monitor's last Start recorded. The monitor owns one of these and its watcher
// members hand on to it; Start and Stop, on the controller's command path, are its only callers.
#pragma once

#include <atomic>
#include <cstdint>

class LMonitorDev;

class LWatcherProcess {
 public:
  explicit LWatcherProcess(LMonitorDev& monitor) : monitor_(monitor) {}
  LWatcherProcess(const LWatcherProcess&) = delete;
  LWatcherProcess& operator=(const LWatcherProcess&) = delete;

  // Ends a watcher that still runs (by its program path) and starts a new one on the device folder.
  void StartWatcher();
  // Ends the watcher this object started, if any: asked, then forced, three tries in all; then its
  // id is forgotten all the same.
  void EndWatcher();
  // The process id of the started watcher; 0 when none runs (the monitor then counts as not running).
  uint32_t WatcherProcessId() const { return watcherProcessId_; }

 private:
  LMonitorDev& monitor_;
  std::atomic<uint32_t> watcherProcessId_{0};
};
