// LTaskQueue: the tasks the watch found, waiting for the thread that writes them. The watch adds
// each task as its record comes and never waits for the disk, so it keeps emptying the system's
// change queue while a batch of task files is flushed; the writer takes everything that waits as
// its next batch. A task that already waits is not added again: its one write is as new.
// The queue also keeps which tasks were added and not yet written (named or given up by the
// writer), so that a program that must end before they are can keep them for its next start.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <vector>

#include "SysUtils/Strings.h"

class LTaskQueue {
 public:
  // relative: the file (file mode) or folder (folder mode) the task names.
  void Add(const WideString& relative);

  // Waits until tasks wait or stop is requested, then moves every waiting task into batch (which
  // is cleared first), in the order they were added. False when stop was requested and nothing
  // waits: what was added before the stop is still handed out.
  bool TakeAll(std::vector<WideString>& batch, std::stop_token stop);

  // Names the task by calling name (a rename of its file), unless the unwritten tasks are kept
  // already; then false. A task named counts as written. What name throws comes through.
  bool NameUnlessKept(const WideString& relative, const std::function<void()>& name);
  // The writer has given up these tasks (each name once per time it was taken).
  void Written(const std::vector<WideString>& relatives);
  // The tasks added and not yet written, each once; from now on no task is named (the program
  // ends, and these are kept for its next start).
  std::vector<WideString> KeepUnwritten();
  // True while any of the names is added and not yet written.
  bool AnyUnwritten(const std::vector<WideString>& relatives);
  // True while any task is added and not yet written.
  bool AnyUnwritten();

 private:
  std::mutex lock_;
  std::condition_variable_any added_;
  std::vector<WideString> order_;
  std::set<WideString> waiting_;
  void CountWritten(const WideString& relative);  // with lock_ held

  std::map<WideString, int> unwritten_;  // name -> times taken or waiting, not yet written
  bool kept_ = false;                    // KeepUnwritten was called
};
