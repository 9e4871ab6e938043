// What the real-time tick remembers of each task file between ticks. A task whose conversion
// failed (a full disk, a shared folder out of reach) stays and waits out a pause that doubles with
// each failure in a row, so that a lasting fault costs a try every few minutes, not one per tick.
// A task the watcher writes anew (its file changed again) ends the pause: the change may be the
// repair.
// A task read but not ready yet keeps what it said, so that while its file stays the same only
// whether it has become ready is looked at: thousands of waiting tasks would otherwise be read and
// parsed twice a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "SysUtils/DateTime.h"
#include "SysUtils/FileVersion.h"
#include "SysUtils/Strings.h"
#include "TaskFileRules.h"

class LStringList;

// What one version of a task file says.
struct LTaskReading {
  LDateTime time;  // the watcher's last write of the task
  TaskVerdict verdict = TaskVerdict::kOutside;
  WideString target;
};

class LTaskSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // True while the task at path, as its file is at version, waits out the pause after a failed try.
  bool Pausing(const WideString& path, const LFileVersion& version, Clock::time_point now) const;
  // What the task at path said when it was read at version and found not ready; null when it has
  // not been read so, or its file has changed since.
  const LTaskReading* NotReadyReading(const WideString& path, const LFileVersion& version) const;
  // The task at path, read at version, is not ready.
  void NotReady(const WideString& path, const LFileVersion& version, LTaskReading reading);
  // Its try (of the task file at version) failed: the (time-scaled) pause in milliseconds before it
  // is read again, unless its file changes before.
  int64_t Failed(const WideString& path, const LFileVersion& version, Clock::time_point now);
  // Done with (its file removed): forgotten.
  void Forget(const WideString& path);
  // Forgets the tasks whose files are no longer listed (removed by someone else).
  void KeepOnly(const LStringList& listed);

 private:
  struct Entry {
    LFileVersion version;                    // as last found not ready, or as it failed
    std::optional<LTaskReading> notReady;    // what it said then
    Clock::time_point notBefore;             // the end of the pause after a failure
    int32_t failures = 0;
  };
  std::unordered_map<WideString, Entry> entries_;
};
