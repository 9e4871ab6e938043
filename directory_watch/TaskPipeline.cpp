#include "TaskPipeline.h"

#include <iterator>

LTaskPipeline::LTaskPipeline(LTaskQueue& tasks, LTaskWriter& writer, bool fileTasks)
    : tasks_(tasks),
      writer_(writer),
      fileTasks_(fileTasks),
      committing_([this] { CommitAll(); }),
      preparing_([this](std::stop_token stop) { PrepareAll(stop); }) {}

LTaskPipeline::~LTaskPipeline() {
  preparing_.request_stop();
  preparing_.join();  // every task queued before is prepared (or failed) now
  {
    std::lock_guard<std::mutex> hold(lock_);
    preparingEnded_ = true;
  }
  changed_.notify_one();
  committing_.join();
}

void LTaskPipeline::PrepareAll(std::stop_token stop) {
  std::vector<WideString> batch;
  while (tasks_.TakeAll(batch, stop)) {
    std::vector<LPreparedTask> made;
    std::vector<WideString> failed = writer_.Prepare(batch, fileTasks_, made);
    {
      std::lock_guard<std::mutex> hold(lock_);
      std::move(made.begin(), made.end(), std::back_inserter(prepared_));
      std::move(failed.begin(), failed.end(), std::back_inserter(failed_));
    }
    changed_.notify_one();
  }
}

void LTaskPipeline::CommitAll() {
  for (;;) {
    std::vector<LPreparedTask> batch;
    std::vector<WideString> failed;
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [this] { return !prepared_.empty() || !failed_.empty() || preparingEnded_; });
      if (prepared_.empty() && failed_.empty()) return;  // ended, nothing left
      batch.swap(prepared_);
      failed.swap(failed_);
    }
    // Each task named counts as written as it is named (through the queue).
    std::vector<WideString> unnamed = writer_.Commit(batch, fileTasks_, &tasks_);
    failed.insert(failed.end(), unnamed.begin(), unnamed.end());
    // The try here was the first of the writer's tries; it pauses before each of the others.
    // Given up after the last (logged by the writer): no longer waiting to be written.
    if (!failed.empty()) tasks_.Written(writer_.WriteBatch(failed, fileTasks_, 1, &tasks_));
  }
}
