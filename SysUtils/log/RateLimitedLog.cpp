#include "SysUtils/RateLimitedLog.h"

#include <chrono>
#include <utility>

#include "SysUtils/Log.h"
#include "SysUtils/TimeScale.h"

LRateLimitedLog::LRateLimitedLog(int32_t level, WideString tag, int64_t periodMs)
    : level_(level), tag_(std::move(tag)), periodMs_(periodMs) {}

bool LRateLimitedLog::Write(const WideString& text) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return WriteAt(text, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool LRateLimitedLog::WriteAt(const WideString& text, int64_t nowMs) {
  int leftOut = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (written_ && nowMs - lastMs_ < ScaledMs(periodMs_)) {
      ++leftOut_;
      return false;
    }
    written_ = true;
    lastMs_ = nowMs;
    std::swap(leftOut, leftOut_);
  }
  // Written outside the lock: a slow sink does not hold up the threads that only count.
  Log(level_, tag_, leftOut ? text + u" (" + WideString(leftOut) + u" more since the last record)" : text);
  return true;
}
