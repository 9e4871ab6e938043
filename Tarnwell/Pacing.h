// The library's waits: the pauses between attempts and the stall time of a transfer. The test
// switch STRANDEL_TIME_SCALE (a positive factor, read once) divides them, as it does the system's.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>

namespace tarnwell {

// milliseconds divided by the factor, at least 1 for a positive input.
int64_t ScaledMs(int64_t milliseconds);
// Pause before attempt number `retry` (1 for the first repetition): 0.5 s doubling to at most 8 s.
int64_t BackoffMs(int retry);

// The pace of the requests to one store that answered busy (a 5xx, a 429): every handle of the
// process that sends to it waits for a turn of its own, the turns spaced by a pause that starts at
// 1 s, doubles with each round of busy answers up to 30 s, has some jitter on top and is never
// shorter than the store's Retry-After (up to 5 minutes), so that a store in trouble gets about
// one request a second or fewer, not a burst from each handle. The first other answer ends it.
class BusyStore {
 public:
  // One per name (the method and the bucket's address) for the library.
  static BusyStore& Of(const std::string& name);
  // Takes the next turn and waits for it through pause (slices of it; false: the caller stopped),
  // or less when the trouble ends meanwhile. False when stopped, or at once when the turn is
  // further than mostMs (0 or more) away.
  bool AwaitTurn(const std::function<bool(int64_t milliseconds)>& pause, int64_t mostMs = -1);
  // The store answered busy, asking for askedMs (0: nothing asked); or it answered something else.
  void Busy(int64_t askedMs);
  void Answered();
  bool InTrouble();

 private:
  std::mutex lock_;
  int rounds_ = 0;
  int64_t pauseMs_ = 0;
  int64_t roundEndMs_ = 0;
  int64_t nextTurnMs_ = 0;
  std::minstd_rand jitter_{std::random_device{}()};
};

// The milliseconds a Retry-After value asks for now (seconds, or an HTTP date), 0 when it asks
// nothing: read as the system's HTTP client reads it (Tarnwell/RetryAfter.h).
int64_t RetryAfterMs(const std::string& value);

}  // namespace tarnwell
