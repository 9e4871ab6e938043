// LThreadObject: one thread of the threads manager's pool. It starts at once, then waits for work
// items and runs them one after another; once it has waited the manager's idle limit without an
// item it leaves the pool and ends (the object deletes itself). Only the threads manager assigns
// items (under its lock).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "SysUtils/ExecuteObject.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Thread.h"

class LThreadObject final : public LThread {
 public:
  // Builds the thread with all flags cleared and no item, and starts it. Throws as LThread does.
  explicit LThreadObject(int32_t index);

  const char* ClassName() const override { return "LThreadObject"; }
  // The worker loop: waits for an item, runs it, deletes it, becomes idle again.
  void Execute() override;

  // Stores the item, tells it its thread, takes its name, sets go and owns item, then busy. The
  // thread must be idle.
  void Assign(LExecuteObject* item);
  // True from assignment until the item has run and been deleted.
  bool IsBusy() const { return busy_.load(std::memory_order_acquire); }
  // True while an item is assigned and may run.
  bool IsRunning() const { return go_.load(std::memory_order_acquire); }
  // The position of the thread in the pool (threads that ended before it move it up).
  int32_t Index() const { return index_.load(std::memory_order_relaxed); }
  // Set by the threads manager (under its lock) when the pool changes.
  void SetIndex(int32_t index) { index_.store(index, std::memory_order_relaxed); }

 private:
  ~LThreadObject() override = default;

  // The worker sleeps on this until an item is assigned: an idle thread costs no wake-ups.
  std::mutex mutex_;
  std::condition_variable assigned_;

  std::atomic<bool> busy_{false};
  std::atomic<bool> go_{false};
  bool ownsItem_ = false;   // guarded by mutex_
  std::atomic<int32_t> index_;
  WideString name_;                   // guarded by mutex_
  LExecuteObject* item_ = nullptr;    // guarded by mutex_
};
