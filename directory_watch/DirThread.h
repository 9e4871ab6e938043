// LDirThread: the watcher thread of Faldmere. It waits for a folder (SetDirectory), watches that
// folder tree and writes one task file per change (see LChangeFolding and LTaskWriter; the files
// are written in batches on two more threads, see LTaskQueue and LTaskPipeline). A watch that
// ends because the folder went away or could not be read is set up again every 5 seconds, and the
// new one first reports what changed since the last batch of the one that ended (a folder made
// anew meanwhile: all it holds).
// Terminate ends a running watch only after the tasks of the changes made before it are written
// (see WatchDirectory).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "PollingFolderWatch.h"
#include "SysUtils/FolderWatch.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Thread.h"
#include "UnwrittenTasks.h"

class LDirThread : public LThread {
 public:
  // programFolder: the folder whose "tempfile/task/" receives the task files.
  explicit LDirThread(WideString programFolder);

  const char* ClassName() const override { return "LDirThread"; }
  void Execute() override;

  // Checks the folder, takes the mode ("File": one task per file, anything else: one per folder)
  // and asks the thread to start watching. Logs why and does nothing while a watch runs, for an
  // empty folder text and for a folder that does not exist. missedSince: the watch first reports
  // every item changed since then (another watcher, which ended, may have missed them).
  void SetDirectory(WideString folder, WideString mode,
                    std::optional<std::chrono::system_clock::time_point> missedSince = std::nullopt);
  // The thread's tasks: for a program that must end before they are all written (it outlives the
  // thread, which deletes itself once its body has returned).
  std::shared_ptr<LUnwrittenTasks> Tasks() const { return tasks_; }

 private:
  // One watch of watchFolder_ until it ends; false when it could not start or ended by a failure.
  // Asked to end, it reads what the system has queued (for at most a second), writes every task
  // found and returns true.
  bool WatchDirectory();
  // The polling watch of folder, with a level-2 record saying why (the inotify watches ran out).
  static std::unique_ptr<LPollingFolderWatch> PollingWatch(const WideString& folder, const WideString& why,
                                                           std::chrono::system_clock::time_point reportAfter);

  const WideString programFolder_;
  const std::shared_ptr<LUnwrittenTasks> tasks_;
  WideString watchFolder_;  // set by SetDirectory before startRequested_, read by the thread after
  bool fileMode_ = false;
  std::optional<std::chrono::system_clock::time_point> missedSince_;  // as watchFolder_; taken by the next watch
  std::atomic<bool> running_{false};
  std::atomic<bool> startRequested_{false};
};
