// LMonitorSink: where one kind of the device monitor's news goes: one owner's call at a time (the
// upload list that started the monitor), made on the monitor's threads. A clear waits for a call
// that runs, so that an owner that cleared its sink is never called again.
#pragma once

#include <mutex>
#include <utility>

template <typename Call>
class LMonitorSink {
 public:
  void Set(const void* owner, Call call) {
    const std::lock_guard<std::mutex> hold(lock_);
    owner_ = owner;
    call_ = std::move(call);
  }
  // Only the owner that set the sink clears it.
  void Clear(const void* owner) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (owner_ != owner) return;
    owner_ = nullptr;
    call_ = nullptr;
  }
  // Calls the sink, if one is set; what it throws comes through.
  template <typename... Args>
  void Tell(Args&&... args) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (call_) call_(std::forward<Args>(args)...);
  }

 private:
  std::mutex lock_;
  const void* owner_ = nullptr;
  Call call_;
};
