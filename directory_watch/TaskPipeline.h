// LTaskPipeline: writes the tasks the watch queues (LTaskQueue) on two threads of its own. One
// writes the contents of the waiting tasks under temporary names as they come; the other puts
// every content written so far on the device with one flush and then names those tasks. A device
// writing fast thus never waits for a flush before the next contents are written: the flush of
// one batch and the writing of the next overlap. A task that fails is written again alone (see
// LTaskWriter::WriteBatch).
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "SysUtils/Strings.h"
#include "TaskQueue.h"
#include "TaskWriter.h"

class LTaskPipeline {
 public:
  // fileTasks: file tasks, else folder tasks. Both threads start at once.
  LTaskPipeline(LTaskQueue& tasks, LTaskWriter& writer, bool fileTasks);
  // Writes every task queued so far, then ends both threads.
  ~LTaskPipeline();
  LTaskPipeline(const LTaskPipeline&) = delete;
  LTaskPipeline& operator=(const LTaskPipeline&) = delete;

 private:
  void PrepareAll(std::stop_token stop);
  void CommitAll();

  LTaskQueue& tasks_;
  LTaskWriter& writer_;
  const bool fileTasks_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<LPreparedTask> prepared_;  // contents written, waiting for the flush
  std::vector<WideString> failed_;       // contents that could not be written
  bool preparingEnded_ = false;
  std::jthread committing_;
  std::jthread preparing_;  // declared last: started last, ended first
};
