#include "SysUtils/Timer.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "SysUtils/Log.h"

struct LTimer::CallLock {
  std::mutex mutex;
};

LTimer::LTimer(const WideString& name, LTimerNotifyEvent* notify, uint32_t interval)
    : notify_(notify), interval_(interval), name_(name), callLock_(std::make_shared<CallLock>()) {
  Start();
}

void LTimer::Execute() {
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::shared_ptr<CallLock> callLock = callLock_;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(callLock->mutex);
      if (IsTerminated()) return;
      try {
        if (notify_) notify_->OnTimer();
      } catch (const std::exception& e) {
        LogException(e, "Timer", __LINE__);
      } catch (...) {
        Log(2, u"LTimer::Execute", WideString(u"An unknown exception error!") + name_);
      }
      if (IsTerminated()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_));
  }
}

void LTimer::Stop() {
  if (std::this_thread::get_id() == ThreadId()) {
    Terminate();
    return;
  }
  // Copy the lock before the flag is set: from then on the thread may end and delete this object.
  const std::shared_ptr<CallLock> callLock = callLock_;
  Terminate();
  // The thread tests the flag under this lock before every call, so once we hold it the running
  // call (if any) has returned and no further call can start.
  std::lock_guard<std::mutex> wait(callLock->mutex);
}
