// Test helper: a FIFO named like a file a reader expects, and a watchdog that lets a reader go if
// it blocked opening or reading the FIFO (waiting for a writer that never comes), so a test of a
// reader that wrongly opens it fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class FifoReleaser {
 public:
  // Makes the FIFO at path; after waitMs, and then every 100 ms, briefly opens it for writing.
  FifoReleaser(std::string path, int waitMs) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    watchdog_ = std::thread([this, waitMs] {
      const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
      while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::chrono::steady_clock::now() < due) continue;
        // Succeeds only while a reader has the FIFO open (or is blocked opening it); the close
        // then gives that reader the end of the data.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          released_ = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
      }
    });
  }
  ~FifoReleaser() {
    Stop();
    ::unlink(path_.c_str());
  }
  void Stop() {
    stop_ = true;
    if (watchdog_.joinable()) watchdog_.join();
  }
  bool Made() const { return made_; }
  // True when a reader had to be let go: it opened the FIFO.
  bool Released() const { return released_; }

 private:
  std::string path_;
  bool made_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::thread watchdog_;
};
