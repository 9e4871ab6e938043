// Test helper: a gate that threads wait at until the test opens it, counting those that came.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class TestGate {
 public:
  // Counts the caller and waits until the gate is open.
  void Pass() {
    std::unique_lock<std::mutex> guard(lock_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(guard, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  // True once count threads came to the gate, within seconds.
  bool WaitArrived(int count, int seconds = 20) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(seconds), [&] { return arrived_ >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
  int arrived_ = 0;
};
