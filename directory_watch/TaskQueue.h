// LTaskQueue: the tasks the watch found, waiting for the thread that writes them. The watch adds
// each task as its record comes and never waits for the disk, so it keeps emptying the system's
// change queue while a batch of task files is flushed; the writer takes everything that waits as
// its next batch. A task that already waits is not added again: its one write is as new.
#pragma once

#include <condition_variable>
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

 private:
  std::mutex lock_;
  std::condition_variable_any added_;
  std::vector<WideString> order_;
  std::set<WideString> waiting_;
};
