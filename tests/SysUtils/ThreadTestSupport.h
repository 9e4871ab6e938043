// Helpers shared by the thread and timer tests.
#pragma once

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace thread_test {

// Number of threads of this process, from /proc/self/task. The first call creates and joins one
// thread, so that a sanitizer's helper thread, started with the first thread of the process, is
// already part of every count a test compares with.
inline int ThreadCount() {
  static const bool warmedUp = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmedUp;
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count;
}

// Self-deleting threads cannot be joined: waits until the process is back to `count` threads.
inline void WaitForThreadCount(int count) {
  while (ThreadCount() > count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A counter that a test can wait on.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++value_;
    changed_.notify_all();
  }
  void WaitFor(int value) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return value_ >= value; });
  }
  int Value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int value_ = 0;
};

}  // namespace thread_test
