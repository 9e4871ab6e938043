/*
 * Lets threads wait, with a timeout, for a boolean to take a given value.
 */
#include "SysUtils/WakeFlag.h"

void LWakeFlag::store(bool value) {
  {
    // Without the lock, a change could fall between a waiter's test and its sleep, and the wakeup
    // would be lost.
    std::lock_guard<std::mutex> guard(mutex_);
    value_.store(value);
  }
  changed_.notify_all();
}

bool LWakeFlag::WaitFor(bool value, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(mutex_);
  return changed_.wait_for(guard, timeout, [&] { return value_.load() == value; });
}
