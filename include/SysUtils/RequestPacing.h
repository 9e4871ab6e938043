// The pace of the requests to one far end (an object store) that answered that it is busy (a 5xx,
// a 429): every thread of the process that sends to it waits for a turn of its own, the turns
// spaced by a pause that grows with each round of busy answers, with some jitter so that clinics do
// not come back in step, and never shorter than what the far end asked for (Retry-After). A far end
// in trouble so gets about one request a second or fewer from the whole process, however many
// workers send to it, instead of a burst from each. The first answer that is not busy ends the
// trouble: the requests go at once again. Pauses are time-scaled (STRANDEL_TIME_SCALE).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>

class LRequestPacing {
 public:
  // The pause after the first busy answer, doubled with each later round up to the ceiling (before
  // the time scale); a Retry-After longer than the ceiling is honoured up to kAskedCeilingMs.
  static constexpr int64_t kFirstPauseMs = 1000;
  static constexpr int64_t kPauseCeilingMs = 30000;
  static constexpr int64_t kAskedCeilingMs = 300000;

  // The pacing of one far end, by a name the callers agree on (the method and the address of its
  // requests): one per name for the process.
  static LRequestPacing& Of(const std::string& farEnd);

  // Takes the next turn: the milliseconds from nowMs until it (0 while the far end is not busy).
  // With mostMs 0 or more, a turn further away than that is not taken (-1 is returned).
  int64_t TakeTurn(int64_t nowMs, int64_t mostMs = -1);
  // Takes the next turn and waits for it through pause (asked for slices of it; false ends the
  // wait, the caller stopped), or less when the trouble ends meanwhile: kTaken. kTooFar, at once and
  // with no turn taken, when the turn is further than mostMs (0 or more) away; kStopped when pause
  // ended the wait.
  enum class Turn { kTaken, kTooFar, kStopped };
  Turn AwaitTurn(const std::function<bool(int64_t milliseconds)>& pause, int64_t mostMs = -1);
  // The far end answered busy at nowMs, asking for askedMs (0: nothing asked).
  void Busy(int64_t nowMs, int64_t askedMs);
  // It answered something else.
  void Answered();
  bool InTrouble() const;
  // The pause between turns as it stands (0 while the far end is not busy).
  int64_t PauseMs() const;

  // Monotonic milliseconds, the clock of nowMs.
  static int64_t NowMs();

 private:
  mutable std::mutex lock_;
  int32_t rounds_ = 0;       // rounds of busy answers since the last other answer
  int64_t pauseMs_ = 0;      // between two turns, jitter and what was asked included
  int64_t roundEndMs_ = 0;   // busy answers before this are of the current round
  int64_t nextTurnMs_ = 0;
  std::minstd_rand jitter_{std::random_device{}()};
};
