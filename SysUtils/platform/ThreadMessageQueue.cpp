#include "platform/ThreadMessageQueue.h"

#include <algorithm>

#include "SysUtils/WindowMessages.h"
#include "platform/WindowRegistry.h"

namespace wndsys {

bool MessageFilter::Matches(HWND target, uint32_t message) const {
  if (hwnd && target != hwnd) return false;
  if (minMessage == 0 && maxMessage == 0) return true;
  return message >= minMessage && message <= maxMessage;
}

namespace {

// The first tick of the system clock at or after the time.
std::chrono::steady_clock::time_point OnTick(std::chrono::steady_clock::time_point time) {
  const auto tick = ThreadMessageQueue::kTimerTick;
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  return std::chrono::steady_clock::time_point((since + tick - std::chrono::nanoseconds(1)) / tick * tick);
}

// Closes the thread's queue when the thread ends and forgets the windows it left behind, so posts
// to them fail from then on.
struct QueueHolder {
  std::shared_ptr<ThreadMessageQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    try {
      ForgetWindowsOf(queue.get());
    } catch (...) {
      // Nothing may leave a thread's end; the closed queue refuses their posts all the same.
    }
    queue->Close();
  }
};

}  // namespace

std::shared_ptr<ThreadMessageQueue> ThreadMessageQueue::Current() {
  thread_local QueueHolder holder;
  if (!holder.queue) holder.queue = std::make_shared<ThreadMessageQueue>(std::this_thread::get_id());
  return holder.queue;
}

bool ThreadMessageQueue::Post(const LMsg& msg) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    posted_.push_back(msg);
  }
  changed_.notify_all();
  return true;
}

void ThreadMessageQueue::Quit(int32_t exitCode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    exitCode_ = exitCode;
  }
  changed_.notify_all();
}

void ThreadMessageQueue::Invalidate(HWND hwnd, bool invalid) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(invalid_.begin(), invalid_.end(), hwnd);
    if (invalid && it == invalid_.end()) invalid_.push_back(hwnd);
    if (!invalid && it != invalid_.end()) invalid_.erase(it);
  }
  if (invalid) changed_.notify_all();
}

void ThreadMessageQueue::SetTimer(HWND hwnd, uintptr_t id, uint32_t milliseconds) {
  const auto interval = std::chrono::milliseconds(std::max(milliseconds, kMinTimerInterval));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point due = OnTick(Clock::now() + interval);
    for (Timer& t : timers_) {
      if (t.hwnd == hwnd && t.id == id) {
        t.interval = interval;
        t.due = due;
        changed_.notify_all();
        return;
      }
    }
    timers_.push_back(Timer{hwnd, id, interval, due});
  }
  changed_.notify_all();
}

bool ThreadMessageQueue::KillTimer(HWND hwnd, uintptr_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

void ThreadMessageQueue::Forget(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(posted_, [&](const LMsg& m) { return m.hwnd == hwnd; });
  std::erase(invalid_, hwnd);
  std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd; });
}

void ThreadMessageQueue::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  posted_.clear();
  invalid_.clear();
  timers_.clear();
}

std::optional<LMsg> ThreadMessageQueue::Next(const MessageFilter& filter, bool remove, Clock::time_point now,
                                             Clock::time_point& nextDue) {
  nextDue = Clock::time_point::max();
  for (auto it = posted_.begin(); it != posted_.end(); ++it) {
    if (!filter.Matches(it->hwnd, it->message)) continue;
    LMsg msg = *it;
    if (remove) posted_.erase(it);
    return msg;
  }
  // WM_QUIT belongs to the thread, not to a window: a window filter never takes it.
  if (quit_ && !filter.hwnd && filter.Matches(nullptr, WM_QUIT)) {
    if (remove) quit_ = false;
    return LMsg{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode_), 0};
  }
  for (HWND hwnd : invalid_) {
    // The window stays invalid until it is painted (BeginPaint or ValidateRect).
    if (filter.Matches(hwnd, WM_PAINT)) return LMsg{hwnd, WM_PAINT, 0, 0};
  }
  Timer* due = nullptr;
  for (Timer& t : timers_) {
    if (!filter.Matches(t.hwnd, WM_TIMER)) continue;
    if (!due || t.due < due->due) due = &t;
  }
  if (!due) return std::nullopt;
  if (due->due > now) {
    nextDue = due->due;
    return std::nullopt;
  }
  if (remove) {
    // Keep the timer's own rhythm while the loop keeps up; when it fell behind, the missed
    // periods are dropped rather than delivered in a burst.
    due->due = OnTick(due->due + due->interval);
    if (due->due <= now) due->due = OnTick(now + due->interval);
  }
  return LMsg{due->hwnd, WM_TIMER, static_cast<WPARAM>(due->id), 0};
}

std::optional<LMsg> ThreadMessageQueue::Take(const MessageFilter& filter, bool remove, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const Clock::time_point now = Clock::now();
    Clock::time_point nextDue;
    if (std::optional<LMsg> msg = Next(filter, remove, now, nextDue)) return msg;
    if (deadline <= now) return std::nullopt;
    const Clock::time_point until = std::min(nextDue, deadline);
    if (until == Clock::time_point::max())
      changed_.wait(lock);
    else
      changed_.wait_until(lock, until);
  }
}

}  // namespace wndsys
