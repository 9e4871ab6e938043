#include "Login/LoginRetry.h"

#include "SysUtils/GrowingPause.h"
#include "SysUtils/TimeScale.h"

void LLoginRetry::Failed(const LCommandSlot& slot, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  command_ = std::make_unique<LJSON>();
  *command_ = *slot.Command;
  window_ = slot.Window;
  due_ = now + std::chrono::milliseconds(ScaledMs(GrowingPauseMs(kFirstPauseMs, kLongestPauseMs, failures_)));
  ++failures_;
}

void LLoginRetry::Forget() {
  std::lock_guard<std::mutex> guard(lock_);
  command_.reset();
  window_ = LFrameTarget();
  failures_ = 0;
}

bool LLoginRetry::TakeDue(LFrameTarget& window, LJSON& command, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!command_ || now < due_) return false;
  window = window_;
  command = *command_;
  command_.reset();
  return true;
}

bool LLoginRetry::Kept() const {
  std::lock_guard<std::mutex> guard(lock_);
  return command_ != nullptr;
}
