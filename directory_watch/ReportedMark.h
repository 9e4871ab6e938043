// LReportedMark: how far one watch has reported, kept in the task folder (kReportedMarkFile) for
// the device monitor. The mark is the start of the last batch of changes whose tasks, and those of
// every batch before, are written: every change before it came in those batches. A watch writes
// its first mark as it starts (what it is to report first, or its start), so that the file is
// there while a watcher runs; the program removes it when it ends with every change it was told of
// written as a task or kept for its next start (Clear), and with it the device monitor's record of
// where the watcher started (kWatcherStartFile). A mark left behind thus says that a watcher ended
// owing tasks (killed, or the task disk full even for the list of kept tasks), and from when: the
// monitor's next watcher reports what changed since then.
// The monitor relies on the mark only once the watcher is gone, perhaps by a power cut, so a mark
// is replaced whole (renamed over) and its content is on the disk before it takes the name: a cut
// leaves the old mark or the new one, never an empty file. The name itself is put on the disk (a
// flush of the folder) when the watch starts and when the disk begins to refuse tasks, the moments
// the watcher begins to rely on it; between them an older mark on the disk only makes the next
// watcher report more again. It is written at most once a second, and only for batches that
// brought tasks or follow them closely, so an idle watch leaves the disk alone. A write that fails
// (the disk is full) is logged when the failing starts and when a write works again.
#pragma once

#include <chrono>
#include <cstdint>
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

  // The watch starts, owing every change since from: written at once, name and all on the disk.
  void Start(Clock::time_point from);
  // The batch that began at batchStart queued these tasks. Moves the mark past every batch whose
  // tasks, and those before, are written, and writes it when due.
  void Batch(Clock::time_point batchStart, std::vector<WideString> tasks);
  // The disk refuses tasks, which are kept meanwhile: the mark in the file is what the watcher now
  // relies on, and its name is put on the disk (once, until another mark is written).
  void KeepingTasks();
  // The program ends owing nothing: the mark of the task folder (ending with a separator) goes, and
  // the monitor's record of where the watcher started.
  static void Clear(const WideString& taskFolder);

 private:
  // nameOnDisk: the folder is flushed too, so that the mark's name survives a power cut.
  void Write(Clock::time_point mark, bool nameOnDisk);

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
  uint32_t failedWrites_ = 0;                 // in a row, since the last write that worked
  bool nameOnDisk_ = false;                   // the folder was flushed since the mark in the file took its name
};
