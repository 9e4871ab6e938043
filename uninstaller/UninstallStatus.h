// LUninstallStatus: what the uninstall worker reports to the window: its state, the percentage
// to show, the step text and, at the end, what it could not remove. The worker writes it while the window's timer reads it, so the
// numbers are atomic and the text is handed over under a lock. Window and worker share it, so it
// outlives whichever of them ends first.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "SysUtils/Strings.h"

class LUninstallStatus {
 public:
  static constexpr int32_t kIdle = 0;
  static constexpr int32_t kWorking = 1;
  static constexpr int32_t kDone = 2;

  std::atomic<int32_t> status{kIdle};
  std::atomic<int32_t> progress{0};

  void SetMessage(const WideString& text) {
    std::lock_guard<std::mutex> hold(lock_);
    message_ = text;
  }
  WideString Message() const {
    std::lock_guard<std::mutex> hold(lock_);
    return message_;
  }
  // What is still there after the run (the installation folder, a registry entry, a shortcut);
  // empty when everything went.
  void AddLeft(const WideString& what) {
    std::lock_guard<std::mutex> hold(lock_);
    left_.push_back(what);
  }
  std::vector<WideString> Left() const {
    std::lock_guard<std::mutex> hold(lock_);
    return left_;
  }

 private:
  mutable std::mutex lock_;
  WideString message_;
  std::vector<WideString> left_;
};
