/*
 * Spaces out requests to a far end that has reported being busy. Busy opens a round and sets the
 * pause, TakeTurn hands out turns that far apart, and AwaitTurn sleeps until its turn comes.
 * Answered clears the trouble, after which requests go out at once.
 */
#include "SysUtils/RequestPacing.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "SysUtils/GrowingPause.h"
#include "SysUtils/TimeScale.h"

LRequestPacing& LRequestPacing::Of(const std::string& farEnd) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<LRequestPacing>> pacings;
  std::lock_guard<std::mutex> guard(lock);
  std::unique_ptr<LRequestPacing>& pacing = pacings[farEnd];
  if (!pacing) pacing = std::make_unique<LRequestPacing>();
  // Entries are not erased and live behind pointers, so the reference stays valid as the map
  // grows.
  return *pacing;
}

int64_t LRequestPacing::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t LRequestPacing::TakeTurn(int64_t nowMs, int64_t mostMs) {
  std::lock_guard<std::mutex> guard(lock_);
  if (rounds_ == 0) return 0;
  const int64_t turn = std::max(nowMs, nextTurnMs_);
  // A refusal leaves nextTurnMs_ alone, so no turn is used up; a negative mostMs sets no limit.
  if (mostMs >= 0 && turn - nowMs > mostMs) return -1;
  // At 1000 with the next turn at 1500 and a pause of 400, the caller waits 500 and the following
  // turn is 1900.
  nextTurnMs_ = turn + pauseMs_;
  return turn - nowMs;
}

LRequestPacing::Turn LRequestPacing::AwaitTurn(const std::function<bool(int64_t)>& pause, int64_t mostMs) {
  constexpr int64_t kSliceMs = 100;
  const int64_t wait = TakeTurn(NowMs(), mostMs);
  if (wait < 0) return Turn::kTooFar;
  const int64_t turn = NowMs() + wait;
  // Short slices let a waiter leave early once Answered ends the trouble.
  for (int64_t left = wait; left > 0 && InTrouble(); left = turn - NowMs())
    if (!pause(std::min(left, kSliceMs))) return Turn::kStopped;
  return Turn::kTaken;
}

void LRequestPacing::Busy(int64_t nowMs, int64_t askedMs) {
  const int64_t asked = ScaledMs(std::min(askedMs, kAskedCeilingMs));
  std::lock_guard<std::mutex> guard(lock_);
  // The answers to requests that went out together are one round: the pause grows once for them.
  if (rounds_ == 0 || nowMs >= roundEndMs_) {
    ++rounds_;
    const int64_t base = ScaledMs(GrowingPauseMs(kFirstPauseMs, kPauseCeilingMs, rounds_ - 1));
    // Jitter only lengthens the pause: the spacing never falls below the base.
    pauseMs_ = base + std::uniform_int_distribution<int64_t>(0, base / 4)(jitter_);
    roundEndMs_ = nowMs + pauseMs_;
  }
  pauseMs_ = std::max(pauseMs_, asked);
  // A later answer of the same round can push the next turn back but never bring it forward.
  nextTurnMs_ = std::max(nextTurnMs_, nowMs + pauseMs_);
}

void LRequestPacing::Answered() {
  std::lock_guard<std::mutex> guard(lock_);
  // With rounds_ at 0 the next Busy starts a new round at the first pause, whatever roundEndMs_
  // still holds.
  rounds_ = 0;
  pauseMs_ = 0;
  nextTurnMs_ = 0;
}

bool LRequestPacing::InTrouble() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rounds_ > 0;
}

int64_t LRequestPacing::PauseMs() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pauseMs_;
}
