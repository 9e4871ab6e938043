/*
 * Writes at most one record per period and counts those held back, by key. The next record let
 * through carries the counts and starts them afresh. The mutex guards the time of the last record
 * and the counts together.
 */
#include "SysUtils/RateLimitedLog.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "SysUtils/Log.h"
#include "SysUtils/TimeScale.h"

LRateLimitedLog::LRateLimitedLog(int32_t level, WideString tag, int64_t periodMs)
    : level_(level), tag_(std::move(tag)), periodMs_(periodMs) {}

bool LRateLimitedLog::Write(const WideString& text, const WideString& key) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return WriteAt(text, std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), key);
}

bool LRateLimitedLog::WriteAt(const WideString& text, int64_t nowMs, const WideString& key) {
  std::vector<std::pair<WideString, int>> leftOut;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Until a first record is written lastMs_ means nothing, so written_ is tested first.
    if (written_ && nowMs - lastMs_ < ScaledMs(periodMs_)) {
      auto counted = std::find_if(leftOut_.begin(), leftOut_.end(), [&](const auto& entry) { return entry.first == key; });
      if (counted == leftOut_.end()) leftOut_.emplace_back(key, 1);
      else ++counted->second;
      return false;
    }
    written_ = true;
    lastMs_ = nowMs;
    // Takes the counts and leaves an empty list, under the same lock that let this record through.
    std::swap(leftOut, leftOut_);
  }
  // Written outside the lock: a slow sink does not hold up the threads that only count.
  int total = 0;
  WideString perKey;
  for (const auto& [name, count] : leftOut) {
    total += count;
    // Records without a key count in the total but are not listed by name.
    if (name.empty()) continue;
    perKey += (perKey.empty() ? u": " : u", ") + name + u" " + WideString(count);
  }
  // With two records held back for key a and one for b, the text ends in " (3 more since the last
  // record: a 2, b 1)".
  Log(level_, tag_, total ? text + u" (" + WideString(total) + u" more since the last record" + perKey + u")" : text);
  return true;
}
