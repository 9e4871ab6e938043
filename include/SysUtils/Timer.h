// LTimer: a thread that calls OnTimer of its target over and over, with a fixed pause between the
// end of one call and the start of the next. It runs from construction; Stop ends it, and like
// every LThread it then deletes itself, so timers live on the heap and the owner forgets its
// pointer after Stop.
//
// Once Stop has returned no call of OnTimer is running or will start, so the owner may destroy the
// callback object right away. Stop waits for a running call to return, however long it takes;
// called from inside OnTimer it only marks the timer stopped (the caller is the running call).
#pragma once

#include <cstdint>
#include <memory>

#include "SysUtils/Strings.h"
#include "SysUtils/Thread.h"
#include "SysUtils/TimerNotifyEvent.h"

// Final: the thread starts inside the constructor, before a further derived part could be built.
class LTimer final : public LThread {
 public:
  // The name appears in error texts; notify is not owned; interval in milliseconds.
  LTimer(const WideString& name, LTimerNotifyEvent* notify, uint32_t interval);

  const char* ClassName() const override { return "LTimer"; }
  void Execute() override;
  void Stop();

 private:
  struct CallLock;

  LTimerNotifyEvent* const notify_;
  const uint32_t interval_;
  WideString name_;
  // Held while the terminated flag is tested and OnTimer runs; shared so that Stop can still
  // release it after the thread has seen the flag and deleted this object.
  std::shared_ptr<CallLock> callLock_;
};
