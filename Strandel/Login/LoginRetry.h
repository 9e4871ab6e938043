// LLoginRetry: the automatic login that gave no answer, tried again later. An automatic login
// ("auto" true) tries its request for a while; when the work server still gives no answer (down,
// unreachable, silent) it is not given up: its command is kept and posted again, until one gets
// through, the server refuses it, or another login replaces it. Until then the studies received
// meanwhile wait for an account. Its attempts keep one pace, whether they come within a try or as
// the next try: each waits a pause that grows with every attempt in a row without an answer, up to
// a few minutes, so that a work server that answers slowly or not at all gets a few a minute.
//
// The failures and the take run on the upload thread; any thread may ask whether a try is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Strandel/CommandRing.h"
#include "SysUtils/JSON.h"

class LLoginRetry {
 public:
  using Clock = std::chrono::steady_clock;
  // The first pause and the most a pause grows to (time-scaled).
  static constexpr int64_t kFirstPauseMs = 10000;
  static constexpr int64_t kLongestPauseMs = 300000;

  // An attempt of an automatic login had no answer: the pause before its next attempt (before the
  // time scale), one step longer than the last.
  int64_t AttemptFailed();
  // The login of slot gave no answer: it is tried again once the pause its last attempt asked for
  // is over.
  void Failed(const LCommandSlot& slot, Clock::time_point now = Clock::now());
  // The login got through, was refused, or another login replaced it: nothing is tried again.
  void Forget();
  // A kept login is due: its command and view, the pause that follows already counted.
  bool TakeDue(LFrameTarget& window, LJSON& command, Clock::time_point now = Clock::now());
  bool Kept() const;

 private:
  mutable std::mutex lock_;
  std::unique_ptr<LJSON> command_;  // under lock_, as is everything below
  LFrameTarget window_;
  Clock::time_point due_;
  int32_t failures_ = 0;  // attempts in a row without an answer
};
