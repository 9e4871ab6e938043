// LRateLimitedLog: a record that may come in floods (one per refused connection, say), written at
// most once per period: the first at once, a later one only when the period has passed since the
// last one written, saying how many were left out meanwhile, for each key (an address) that had
// any. Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "SysUtils/Strings.h"

class LRateLimitedLog {
 public:
  // The period in milliseconds, shortened by the time scale of tests (SysUtils/TimeScale.h).
  LRateLimitedLog(int32_t level, WideString tag, int64_t periodMs);

  // Logs text unless a record was written less than the period ago; true when written. key says
  // whom the record is about: the left-out ones are counted per key.
  bool Write(const WideString& text, const WideString& key = WideString());
  // The same at nowMs, a steady clock's milliseconds (for tests).
  bool WriteAt(const WideString& text, int64_t nowMs, const WideString& key = WideString());

 private:
  const int32_t level_;
  const WideString tag_;
  const int64_t periodMs_;
  std::mutex mutex_;
  bool written_ = false;
  int64_t lastMs_ = 0;
  // Records left out since the last one written, per key, in the order the keys came.
  std::vector<std::pair<WideString, int>> leftOut_;
};
