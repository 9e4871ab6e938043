// The message queue of one thread: posted messages, the quit request, windows waiting for
// WM_PAINT and window timers. Used only by the window layer. Its mutex is taken after the window
// registry's and never while a procedure runs or a log record is written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "SysUtils/MessageLoop.h"

namespace wndsys {

using Clock = std::chrono::steady_clock;

// Which messages a retrieval takes.
struct MessageFilter {
  HWND hwnd = nullptr;
  uint32_t minMessage = 0;
  uint32_t maxMessage = 0;
  bool Matches(HWND target, uint32_t message) const;
};

class ThreadMessageQueue {
 public:
  // Shortest timer interval, as on Windows.
  static constexpr uint32_t kMinTimerInterval = 10;
  // Timers fire on the ticks of the system clock, as on Windows (its default tick, 64 a second):
  // a due time is rounded up to the next tick, so the timers of a thread that fall due within one
  // tick wake it once, and a 10 ms timer wakes it 64 times a second, not 100.
  static constexpr std::chrono::nanoseconds kTimerTick{15625000};

  explicit ThreadMessageQueue(std::thread::id owner) : owner_(owner) {}

  // The calling thread's queue, made on first use; it is closed when the thread ends.
  static std::shared_ptr<ThreadMessageQueue> Current();

  std::thread::id Owner() const { return owner_; }
  // False once the owner thread has ended.
  bool Post(const LMsg& msg);
  void Quit(int32_t exitCode);
  void Invalidate(HWND hwnd, bool invalid);
  void SetTimer(HWND hwnd, uintptr_t id, uint32_t milliseconds);
  bool KillTimer(HWND hwnd, uintptr_t id);
  // Drops everything queued for the window: its messages, paint request and timers.
  void Forget(HWND hwnd);
  // Takes (or with remove false, copies) the next message; waits until the deadline when there
  // is none (no deadline: not at all; Clock::time_point::max(): without limit). Empty when the
  // deadline passed.
  std::optional<LMsg> Take(const MessageFilter& filter, bool remove, Clock::time_point deadline);
  void Close();

 private:
  struct Timer {
    HWND hwnd;
    uintptr_t id;
    std::chrono::milliseconds interval;
    Clock::time_point due;
  };
  // Under the mutex: the next message by the retrieval order, and the earliest timer due time.
  std::optional<LMsg> Next(const MessageFilter& filter, bool remove, Clock::time_point now, Clock::time_point& nextDue);

  const std::thread::id owner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<LMsg> posted_;
  std::vector<HWND> invalid_;
  std::vector<Timer> timers_;
  bool quit_ = false;
  int32_t exitCode_ = 0;
  bool closed_ = false;
};

}  // namespace wndsys
