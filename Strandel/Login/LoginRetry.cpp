/*
 * Counts the unanswered attempts of an automatic login and holds its command until the next try is
 * due. AttemptFailed raises the count, Failed stores the command with a due time, and TakeDue
 * hands it out once.
 */
#include "Login/LoginRetry.h"

#include <algorithm>

#include "SysUtils/GrowingPause.h"
#include "SysUtils/TimeScale.h"

int64_t LLoginRetry::AttemptFailed() {
  std::lock_guard<std::mutex> guard(lock_);
  ++failures_;
  return GrowingPauseMs(kFirstPauseMs, kLongestPauseMs, failures_ - 1);
}

void LLoginRetry::Failed(const LCommandSlot& slot, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  command_ = std::make_unique<LJSON>();
  *command_ = *slot.Command;
  window_ = slot.Window;
  // A try that failed before any attempt (a refused certificate) counts as one.
  failures_ = std::max(failures_, 1);
  // The count is not raised here, so the step equals AttemptFailed's last one: three failures give
  // step 2 in both.
  due_ = now + std::chrono::milliseconds(ScaledMs(GrowingPauseMs(kFirstPauseMs, kLongestPauseMs, failures_ - 1)));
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
