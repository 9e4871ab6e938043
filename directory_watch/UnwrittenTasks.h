// LUnwrittenTasks: the queue of a watcher's tasks (LTaskQueue), and what becomes of the tasks it
// could not write before it had to end. Asked to end, the program waits only so long for its
// tasks (a flush of a busy disk may take longer); what is still unwritten then goes into one file
// beside the task files ("unwritten.lst", which the device monitor does not take for a task), put
// on the device with one flush, and the next start queues those tasks first. The first line of the
// file says the mode ("File" or "Folder"); each further line names one task relative to the
// watched folder, in UTF-8. Shared by the watcher thread and the program's end, which may come
// while the thread still runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "SysUtils/Strings.h"
#include "TaskQueue.h"

class LUnwrittenTasks {
 public:
  // taskFolder ends with a separator.
  explicit LUnwrittenTasks(WideString taskFolder) : taskFolder_(std::move(taskFolder)) {}

  LTaskQueue& Queue() { return queue_; }
  // At the start of a watch in the mode: queues the tasks the last run kept (see LUnwrittenList).
  // Tasks it kept in the other mode are dropped with a record saying how many. A file that cannot
  // be read is logged and set aside ("unwritten.lst.unreadable"), not replaced at this run's end.
  void Restore(bool fileTasks);
  // Once every task restored is written, the file goes.
  void ForgetOnceWritten();
  // The watch asked to end has queued the tasks of every change it was told of.
  void AllQueued();
  // The program ends before its tasks are written: once the watch has queued every task (waited
  // for at most limit), the unwritten ones are kept for the next start (an empty list keeps
  // nothing) and, with every change told of queued, the watch's mark goes (LReportedMark). False,
  // logged, when the file cannot be written: the mark stays for the monitor's next watcher.
  bool KeepForNextStart(std::chrono::milliseconds limit);

 private:
  const WideString taskFolder_;
  LTaskQueue queue_;
  std::mutex lock_;
  std::condition_variable allQueued_;
  bool queuedAll_ = false;
  bool fileTasks_ = true;
  bool kept_ = false;                  // KeepForNextStart wrote the file: this run never removes it
  bool holdsFile_ = false;             // Restore found the file, which is still there
  std::vector<WideString> restored_;   // queued by Restore, not yet all written
};
