/*
 * Works out retry delays and spaces out the requests to a store that has said it is busy. Busy
 * sets a pause that grows from round to round, AwaitTurn hands out turns one pause apart, and
 * Answered clears both so that waiting callers go on. Each name has one BusyStore for the whole
 * process, its state guarded by its own mutex.
 */
#include "Pacing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>

#include "Tarnwell/RetryAfter.h"

namespace tarnwell {

namespace {

double Factor() {
  // Read once per process; a value that is not entirely a positive finite number counts as 1. A
  // factor of 10 turns 500 ms into 50.
  static const double factor = [] {
    const char* text = std::getenv("STRANDEL_TIME_SCALE");
    char* end = nullptr;
    const double value = text ? std::strtod(text, &end) : 1.0;
    return text && end != text && *end == '\0' && std::isfinite(value) && value > 0.0 ? value : 1.0;
  }();
  return factor;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int64_t kFirstBusyPauseMs = 1000;
constexpr int64_t kBusyPauseCeilingMs = 30000;
constexpr int64_t kAskedCeilingMs = 300000;

}  // namespace

int64_t ScaledMs(int64_t milliseconds) {
  if (milliseconds <= 0) return 0;
  const long long scaled = std::llround(static_cast<double>(milliseconds) / Factor());
  return scaled < 1 ? 1 : scaled;
}

int64_t BackoffMs(int retry) {
  // Retries 1 to 5 wait 500, 1000, 2000, 4000 and 8000 ms before scaling; later ones stay at 8000.
  const int doublings = retry < 1 ? 0 : (retry > 5 ? 4 : retry - 1);
  return ScaledMs(int64_t{500} << doublings);
}

BusyStore& BusyStore::Of(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<BusyStore>> stores;
  std::lock_guard<std::mutex> guard(lock);
  std::unique_ptr<BusyStore>& store = stores[name];
  if (!store) store = std::make_unique<BusyStore>();
  return *store;
}

bool BusyStore::AwaitTurn(const std::function<bool(int64_t)>& pause, int64_t mostMs) {
  int64_t turn = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (rounds_ == 0) return true;
    const int64_t now = NowMs();
    turn = std::max(now, nextTurnMs_);
    // Refusing before the turn is reserved leaves the queue unchanged for other callers.
    if (mostMs >= 0 && turn - now > mostMs) return false;
    nextTurnMs_ = turn + pauseMs_;
  }
  // Sleeping in slices of at most 100 ms, without the lock, lets an Answered from another thread
  // end the wait early.
  for (int64_t left = turn - NowMs(); left > 0 && InTrouble(); left = turn - NowMs())
    if (!pause(std::min<int64_t>(left, 100))) return false;
  return true;
}

void BusyStore::Busy(int64_t askedMs) {
  const int64_t asked = ScaledMs(std::min(askedMs, kAskedCeilingMs));
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> guard(lock_);
  // The answers to requests that went out together are one round: the pause grows once for them.
  if (rounds_ == 0 || now >= roundEndMs_) {
    ++rounds_;
    // Before scaling the rounds give 1000, 2000, 4000, 8000 and 16000 ms, then 30000.
    const int64_t base = ScaledMs(std::min(kFirstBusyPauseMs << std::min(rounds_ - 1, 5), kBusyPauseCeilingMs));
    pauseMs_ = base + std::uniform_int_distribution<int64_t>(0, base / 4)(jitter_);
    roundEndMs_ = now + pauseMs_;
  }
  pauseMs_ = std::max(pauseMs_, asked);
  nextTurnMs_ = std::max(nextTurnMs_, now + pauseMs_);
}

void BusyStore::Answered() {
  std::lock_guard<std::mutex> guard(lock_);
  rounds_ = 0;
  pauseMs_ = 0;
  nextTurnMs_ = 0;
}

bool BusyStore::InTrouble() {
  std::lock_guard<std::mutex> guard(lock_);
  return rounds_ > 0;
}

int64_t RetryAfterMs(const std::string& value) { return RetryAfterMs(value, static_cast<int64_t>(std::time(nullptr))); }

}  // namespace tarnwell
