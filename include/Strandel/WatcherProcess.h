// LWatcherProcess: the device monitor's directory-watch program (Faldmere), run on the device
// folder. Starting it first ends a watcher left running (found through its named mutex, ended by
// its program path); ending it ends the one it started. A watcher is asked to end first and given
// a few seconds to write the tasks of the changes it was told of; only then is it ended by force. The program path and the device folder
// are those the monitor's last Start recorded. The monitor owns one of these and its watcher
// members hand on to it; Start and Stop, on the controller's command path, and the monitor's tick
// (which Stop ends before it ends the watcher) are its only callers.
// A watcher that ends by itself (a crash, the OOM killer) is noticed by the tick: it is logged and
// started again, and the new one takes in what changed in the folder since where the old one said
// it had reported (its mark) or, when it could not say so, since where it could still owe tasks,
// as the watch does after its system queue overflowed. A start that fails is tried again by the
// tick in the same way, until one succeeds. Every watcher first reports what changed since the one
// before stopped reporting (a Start's: since the last Stop, or since the Start itself, or since the
// mark a watcher of this run or an earlier one left when it ended owing tasks, or since where the
// last watcher started when it did not end cleanly and left no mark that can be read). Before each
// start the monitor puts on the disk since when the new watcher owes changes (WatcherStart.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class LMonitorDev;

class LWatcherProcess {
 public:
  explicit LWatcherProcess(LMonitorDev& monitor) : monitor_(monitor) {}
  LWatcherProcess(const LWatcherProcess&) = delete;
  LWatcherProcess& operator=(const LWatcherProcess&) = delete;

  // Ends a watcher that still runs (by its program path) and starts a new one on the device folder,
  // which first reports what changed since the last one was ended (or since now).
  void StartWatcher();
  // When the started watcher has ended without being asked to, or could not be started: logs it
  // and, once the pause after watchers that end soon after their start has passed, starts another
  // that reports what the last one may still have owed.
  void RestartIfEnded();
  // Ends the watcher this object started, if any: asked, then forced, three tries in all; then its
  // id is forgotten all the same.
  void EndWatcher();
  // The process id of the started watcher; 0 when none runs (the monitor then counts as not running).
  uint32_t WatcherProcessId() const { return watcherProcessId_; }

 private:
  using Clock = std::chrono::system_clock;
  // The end of the started watcher, set by the thread that reaps it.
  struct LEnd {
    std::atomic<bool> ended{false};
    std::atomic<Clock::time_point> at{};
  };

  // missedSince: the new watcher first reports every item changed since then.
  void StartWatcher(Clock::time_point missedSince);
  // Ends a watcher that still runs, found through its mutex (by its program path).
  void EndLeftWatcher();
  // Since when nothing may have been reported, the started watcher having ended (or not started).
  Clock::time_point UnreportedSinceEnd() const;

  LMonitorDev& monitor_;
  std::atomic<uint32_t> watcherProcessId_{0};
  bool wanted_ = false;              // a watcher is to run: started, and not ended since
  std::shared_ptr<LEnd> end_;        // of the watcher watcherProcessId_ names (or of a failed start)
  Clock::time_point startedAt_{};    // when it was started
  Clock::time_point missedSince_{};  // what it was to report first
  // Since when no watcher has reported changes, once EndWatcher ended the last one.
  std::optional<Clock::time_point> unreportedSince_;
  bool endNoticed_ = false;          // its end has been logged
  int32_t earlyEnds_ = 0;            // watchers in a row that ended soon after their start
};
