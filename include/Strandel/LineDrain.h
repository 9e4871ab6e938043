// LLineDrain: how long the bytes of one file's requests, handed to the socket, may still be on
// their way to the store. Between us and the store sit buffers (the socket's, a proxy that answers
// the connection itself, a firewall, a deep-buffered uplink) that take the first megabytes of a
// request at once and pass them on at the line's pace: once the body is written, the store can
// only answer after they drained, and the wait for that answer is no stall of the line.
//
// The buffers' load is what a request handed over in its first kFillMs, before the line set the
// pace, or what it handed over beyond what the line carried since it began, if more; the line's
// rate is that of the sends since, over the last kRateWindowMs or the last kLeastSpanMs, whichever
// is slower (a line that slowed as a body ended drains the buffers at its new pace; a later request
// of the same file keeps the last rate until it measured one of its own; the writes of a body's
// last moment carry only what was left of it and tell no pace). Until both are known no
// drain is told, so a line held from the start is still said stalled within the stall limit; one
// held later is said so within the limit and the buffers' drain at the rate it last had (at most
// kMostDrainMs, however slow that rate was). Buffers deeper than a request's body take it whole
// before any pace could be measured: the request then waits for the store's answer with no rate to
// tell for how long (AwaitedMs), as long as its own time-out lets it (kMostAwaitedMs at most); a
// request held before its body went whole is no such wait. Times are the steady clock's
// milliseconds, unscaled: the buffers drain in real time whatever the system's time scale.
#pragma once

#include <cstdint>
#include <deque>

class LLineDrain {
 public:
  static constexpr int64_t kFillMs = 1000;
  static constexpr int64_t kRateWindowMs = 10000;
  // A rate is told from sends this far apart at least.
  static constexpr int64_t kLeastSpanMs = 2000;
  // A request answered sooner tells a rate only when it carried a body of this size at least.
  static constexpr uint64_t kLeastAnsweredBody = 256 * 1024;
  static constexpr int64_t kMostDrainMs = 90000;
  static constexpr int64_t kSampleMs = 100;
  // Sends this far apart are a line that held and went on: the pace is measured from the later.
  static constexpr int64_t kHeldMs = 20000;
  // No store client lets a request stay silent longer (at time scale 1; a scaled time-out ends the
  // request, and so its wait, sooner).
  static constexpr int64_t kMostAwaitedMs = 120000;

  // A request starts: none of its bytes were sent yet.
  void Begin(int64_t nowMs);
  // The requests from now on carry bodies of body bytes each (0: not known).
  void Expect(uint64_t body) { body_ = body; }
  // The request under way has handed sent bytes to the socket by nowMs.
  void Sent(int64_t nowMs, uint64_t sent);
  // The store answered the request under way: a request that was all in the buffers at once
  // measured no rate of its own, and the time the store took to answer tells the line's (at least
  // that, for a body answered within moments).
  void Answered(int64_t nowMs);
  // When the bytes sent so far reach the store at the line's rate, or 0 when that cannot be told.
  int64_t DrainedMs() const;
  // Until when the request under way, its body handed over whole while no rate is known, may wait
  // for the store's answer, or 0 when it is not so waiting.
  int64_t AwaitedMs() const;
  // The line's rate in bytes a second over the window, 0 while not known: what the row shows. The
  // drain is timed at the slower of that and the last seconds' rate, which on a line that passes
  // bytes in bursts is often far below the line's.
  double Rate() const { return paceRate_; }

 private:
  // The line's rates from the sends of the request under way.
  void Pace(int64_t nowMs, uint64_t sent);
  struct Sample {
    int64_t ms;
    uint64_t sent;
  };
  int64_t beginMs_ = 0;
  uint64_t fill_ = 0;  // what the request handed over in its first kFillMs
  std::deque<Sample> paced_;  // sends of this request after its fill, the last kRateWindowMs of them
  int64_t lastSentMs_ = 0;
  uint64_t lastSent_ = 0;
  uint64_t body_ = 0;
  double rate_ = 0;  // the drain's
  double paceRate_ = 0;
  bool ownRate_ = false;  // rate_ was measured by the request under way
  int64_t stepMs_ = 0;  // when the writes of the step under way began
  double stepRate_ = 0, stepPaceRate_ = 0;  // the rates as they were before it
  bool stepOwnRate_ = false;
};
