// LReportedMark: how far one watch has reported, kept in the task folder (kReportedMarkFile) for
// the device monitor. The mark is the start of the last batch of changes whose tasks, and those of
// every batch before, are written: every change before it came in those batches. It is replaced
// whole (renamed over) but not flushed, since only a running monitor reads it and an older mark
// only makes a restarted watcher report more again; it is written at most once a second, and only
// for batches that brought tasks or follow them closely, so an idle watch leaves the disk alone.
#pragma once

#include <chrono>
#include <deque>
#include <vector>

#include "SysUtils/FolderWatch.h"
#include "SysUtils/Strings.h"
#include "TaskQueue.h"

class LReportedMark {
 public:
  using Clock = std::chrono::system_clock;

  // taskFolder ends with a separator; queue: the watch's tasks.
  LReportedMark(WideString taskFolder, LTaskQueue& queue) : path_(taskFolder + kReportedMarkFile), queue_(queue) {}

  // The batch that began at batchStart queued these tasks. Moves the mark past every batch whose
  // tasks, and those before, are written, and writes it when due.
  void Batch(Clock::time_point batchStart, std::vector<WideString> tasks);

 private:
  void Write(Clock::time_point mark);

  struct LBatch {
    Clock::time_point start;
    std::vector<WideString> tasks;
  };
  const WideString path_;
  LTaskQueue& queue_;
  std::deque<LBatch> unwritten_;              // batches whose tasks are not all written yet, oldest first
  Clock::time_point mark_{};                  // the mark as far as it is known
  Clock::time_point written_{};               // the mark in the file
  Clock::time_point lastTasks_{};             // the start of the last batch that brought tasks
  std::chrono::steady_clock::time_point nextWrite_{};
};
