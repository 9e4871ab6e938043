// When the real-time tick looks at each task file again. A task whose conversion failed (a full
// disk, a shared folder out of reach) stays and waits out a pause that doubles with each failure
// in a row, so that a lasting fault costs a try every few minutes, not one per tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "SysUtils/Strings.h"

class LStringList;

class LTaskSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // True when the task file at path is to be read at now.
  bool Due(const WideString& path, Clock::time_point now) const;
  // Its try failed: the (time-scaled) pause in milliseconds before it is read again.
  int64_t Failed(const WideString& path, Clock::time_point now);
  // Done with (its file removed): forgotten.
  void Forget(const WideString& path);
  // Forgets the tasks whose files are no longer listed (removed by someone else).
  void KeepOnly(const LStringList& listed);

 private:
  struct Entry {
    Clock::time_point notBefore;
    int32_t failures = 0;
  };
  std::unordered_map<WideString, Entry> entries_;
};
