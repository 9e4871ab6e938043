// LTaskWriter: writes the task files that hand one change of the watched folder to the device
// monitor: "<task folder>/<relative path, separators as '_'>.ini", an INI file in UTF-16 with the
// section "task" and the keys "time", "mode" and "file" (file tasks) or "path" (folder tasks).
// A task file gets its name only once its content is on the device, so the monitor never takes
// a task that a power cut could empty; the tasks of a batch share one flush.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "SysUtils/AtomicFile.h"
#include "SysUtils/Strings.h"
#include "TaskQueue.h"

// One task whose content is written under a temporary name, not yet under its own.
struct LPreparedTask {
  WideString relative;
  WideString target;
  WideString value;  // the file or folder the task names
  std::unique_ptr<LAtomicFile> file;
};

class LTaskWriter {
 public:
  // taskFolder and watchFolder end with a separator.
  LTaskWriter(WideString taskFolder, WideString watchFolder);

  // A task for the changed file relativeFile. Nothing for an empty name.
  void SetFileTask(const WideString& relativeFile);
  // A task for the folder relativeFolder that holds changed files. Nothing for an empty name.
  void SetTask(const WideString& relativeFolder);
  // A task for each name (files with fileTasks, else folders; empty names skipped), written
  // together: every content first, one flush of the file system, then every name and one flush
  // of the task folder. A task that fails is tried again with the others that failed, up to six
  // times in all, 200 ms apart, each failure logged. attemptsMade: tries these names had already
  // (a pipeline's first try), counted in the six. queue: see Commit. Returns the names given up.
  std::vector<WideString> WriteBatch(const std::vector<WideString>& relatives, bool fileTasks, int attemptsMade = 0,
                                     LTaskQueue* queue = nullptr);
  // One try at the batch, as one of WriteBatch's; with logFailures false a task that fails is not
  // logged (tasks kept while the disk refuses them are tried often). Returns the names not written.
  std::vector<WideString> TryBatch(const std::vector<WideString>& relatives, bool fileTasks, LTaskQueue* queue,
                                   bool logFailures = true);

  // The two halves of one try, for a caller that writes the contents of the next tasks while the
  // flush of the last ones runs: Prepare writes the contents (appended to prepared) and returns the
  // names whose content could not be written; Commit flushes the file system once, names every
  // prepared task and flushes the task folder, and returns the names not written. Prepare and
  // Commit may run on two threads; a task is named only by a Commit that began after its Prepare.
  // With a queue, each task is named through it (LTaskQueue::NameUnlessKept): counted as written
  // at once, and not named at all once the program keeps its unwritten tasks for the next start.
  std::vector<WideString> Prepare(const std::vector<WideString>& relatives, bool fileTasks,
                                  std::vector<LPreparedTask>& prepared, bool logFailures = true);
  std::vector<WideString> Commit(std::vector<LPreparedTask>& prepared, bool fileTasks, LTaskQueue* queue = nullptr,
                                 bool logFailures = true);

  // True while the task folder's disk has no room for a task (no free block or no free file
  // entry): a task that failed then waits for the disk, where one that fails beside room to spare
  // fails for a reason of its own.
  bool DiskFull() const;

 private:
  // The task file for an item: normally the flattened relative path + ".ini". A hash of the
  // relative path goes before ".ini" when that file already stands for another item (a_b/c and
  // a/b_c flatten alike), on disk or among the tasks prepared and not yet named (pending_), or
  // when the name would be longer than a file name may be. Called with pendingLock_ held.
  WideString TaskFilePath(const WideString& relative, const WideString& key, const WideString& value) const;

  WideString taskFolder_;
  WideString watchFolder_;
  std::mutex pendingLock_;
  std::map<WideString, std::pair<WideString, int>> pending_;  // target -> value and its prepared count
};
