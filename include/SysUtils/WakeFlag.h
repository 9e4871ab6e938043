// LWakeFlag: a bool that one thread writes and another waits on instead of polling it: every
// store wakes the waiters. Reads are an atomic load; writes take a short lock so no wake-up is lost.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class LWakeFlag {
 public:
  explicit LWakeFlag(bool value = false) : value_(value) {}
  LWakeFlag(const LWakeFlag&) = delete;
  LWakeFlag& operator=(const LWakeFlag&) = delete;

  LWakeFlag& operator=(bool value) {
    store(value);
    return *this;
  }
  operator bool() const { return load(); }  // NOLINT: read like the atomic it replaces
  bool load() const { return value_.load(); }
  void store(bool value);
  // Waits until the flag equals value or the time-out passed; whether it equals value.
  bool WaitFor(bool value, std::chrono::milliseconds timeout) const;

 private:
  std::atomic<bool> value_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
};
