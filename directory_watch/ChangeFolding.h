// LChangeFolding: the rules that turn the change records of one watch into task requests. Records
// of one name that follow each other within the quiet span are folded into one; a task for the same file (file mode) as
// the last one, or for a folder (folder mode) whose task was written within the quiet span, is
// written again only after a quiet span (a device writing into several folders at once has each
// folder's task written once per span, not once per change of folder); in file mode, files the
// device software writes beside its images (and our own task files) are skipped.
#pragma once

#include <chrono>
#include <functional>
#include <map>

#include "SysUtils/FolderWatch.h"
#include "SysUtils/Strings.h"

class LChangeFolding {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Outcome {
    Task,              // write the task named by Relative()
    RepeatedName,      // same name as the record before, within the quiet span
    NotAFile,          // the item is gone or is a folder
    SkippedExtension,  // file mode: an extension that never makes a task (see Extension())
    Quiet,             // same task as the last one, within the quiet span
    RootLevelFolder,   // folder mode: the file lies directly in the watched folder
  };

  // fileMode: one task per file; otherwise one per folder holding a changed file. The watch
  // starts at start, which counts as the time of the last task.
  LChangeFolding(bool fileMode, Clock::duration quietSpan, Clock::time_point start);

  // One change record: name relative to the watched folder ("/" or "\" between components), kind
  // what it names now, now the time the record is handled.
  Outcome Take(const WideString& name, LItemKind kind, Clock::time_point now) {
    return Take(name, [kind] { return kind; }, now);
  }
  // The same, with what the name is looked up only for a record not folded into the one before (a
  // file written makes several records in a row, and the look-up asks the file system).
  Outcome Take(const WideString& name, const std::function<LItemKind()>& kindOf, Clock::time_point now);

  // After Outcome::Task: the file (file mode) or folder (folder mode, empty for none) to name in
  // the task, relative to the watched folder.
  const WideString& Relative() const { return relative_; }
  // After Outcome::SkippedExtension: the lower-cased extension.
  const WideString& Extension() const { return extension_; }

 private:
  bool fileMode_;
  Clock::duration quietSpan_;
  WideString lastName_;
  Clock::time_point lastNameTime_;
  WideString lastTask_;
  Clock::time_point lastTaskTime_;
  WideString relative_;
  WideString extension_;
  std::map<WideString, Clock::time_point> folderTasks_;  // folder mode: when each folder's task was last written
};
