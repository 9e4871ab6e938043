// LTaskPipeline: writes the tasks the watch queues (LTaskQueue) on two threads of its own. One
// writes the contents of the waiting tasks under temporary names as they come; the other puts
// every content written so far on the device with one flush and then names those tasks. A device
// writing fast thus never waits for a flush before the next contents are written: the flush of
// one batch and the writing of the next overlap. A task that fails is written again alone (see
// LTaskWriter::WriteBatch).
// A task that still fails after the writer's tries because the task folder's disk is full is kept,
// and the kept tasks are tried again every second until the disk takes them; while any is kept,
// new tasks join them without a try of their own. One that fails with room on the disk fails for
// a reason of its own: it is given up, and the tasks after it are written as ever. At most heldLimit are kept: a task beyond that is
// given up, and once the disk takes tasks again the watch reports what changed since the first
// failure (TakeLostSince), as after an overflow of the system's queue of changes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "SysUtils/Strings.h"
#include "TaskQueue.h"
#include "TaskWriter.h"

class LTaskPipeline {
 public:
  // Well above the files of any study a device writes while a clinic's disk is full.
  static constexpr size_t kHeldLimit = 10000;

  // fileTasks: file tasks, else folder tasks. Both threads start at once.
  LTaskPipeline(LTaskQueue& tasks, LTaskWriter& writer, bool fileTasks, size_t heldLimit = kHeldLimit);
  // Writes every task queued so far, then ends both threads. Kept tasks the disk still refuses
  // then go back into the queue, unwritten, for the next watch or the program's end to keep.
  ~LTaskPipeline();
  LTaskPipeline(const LTaskPipeline&) = delete;
  LTaskPipeline& operator=(const LTaskPipeline&) = delete;

  // Once: the time of the first failure of a spell in which tasks were given up, when the spell is
  // over (every kept task written). What changed since then may have lost its task.
  std::optional<std::chrono::system_clock::time_point> TakeLostSince();
  // True while tasks the full disk refused are kept.
  bool Keeping();

 private:
  void PrepareAll(std::stop_token stop);
  void CommitAll();
  // Keeps the names (with lock_ held); those beyond the limit are given up.
  void Hold(const std::vector<WideString>& relatives);
  // Tasks that failed every try: kept while the disk is full, else given up (with lock_ held).
  void KeepOrGiveUp(const std::vector<WideString>& relatives);
  // One try at the kept tasks: the first alone, and only when the disk took it, or has room, the
  // others.
  void TryHeld();
  // The kept tasks go back into the queue (at the end).
  void HandBackHeld();

  LTaskQueue& tasks_;
  LTaskWriter& writer_;
  const bool fileTasks_;
  const size_t heldLimit_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<LPreparedTask> prepared_;  // contents written, waiting for the flush
  std::vector<WideString> failed_;       // contents that could not be written
  bool preparingEnded_ = false;
  std::vector<WideString> held_;  // tasks the disk refused, in the order they came
  std::set<WideString> heldNames_;  // but those being tried
  size_t trying_ = 0;               // the first of held_ are being tried (TryHeld): no longer kept
  std::optional<std::chrono::system_clock::time_point> failingSince_;  // while any is held
  bool givenUp_ = false;                                               // in the spell since failingSince_
  std::optional<std::chrono::system_clock::time_point> lostSince_;     // for TakeLostSince
  std::jthread committing_;
  std::jthread preparing_;  // declared last: started last, ended first
};
