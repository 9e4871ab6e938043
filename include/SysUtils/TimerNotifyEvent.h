// LTimerNotifyEvent: the callback of an LTimer, called on the timer's own thread.
#pragma once

class LTimerNotifyEvent {
 public:
  virtual ~LTimerNotifyEvent() = default;
  virtual void OnTimer() = 0;
};
