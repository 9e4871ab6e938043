// What the list knows of the studies received while no account was known, once an account is:
// which wait to take the account's UIDs (the reload thread's settle, 3515), which are asked for,
// and which may start as they are. One owner, the list's view thread.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <vector>

#include "SysUtils/Strings.h"

class LStudySettles {
 public:
  enum class Outcome {
    kDone,    // nothing of the study is left to settle; its job, if any is left, goes
    kAsIs,    // nothing of it needs the account's UIDs: its job may start as it is
    kAgain,   // objects came while it was settled: asked again
    kFailed,  // asked again after a pause
  };
  // The study waits for a settle; one asked for already is asked again once answered.
  void Want(const WideString& study);
  // The studies to ask for now: wanted, not asked for, past the pause of a failure.
  std::vector<WideString> Due() const;
  void Asked(const WideString& study);
  void Answered(const WideString& study, Outcome outcome);
  // Its job may start as it is (its objects need no UIDs of the account's).
  bool AsIs(const WideString& study) const { return asIs_.count(study) != 0; }

 private:
  using Clock = std::chrono::steady_clock;
  std::set<WideString> wanted_, asked_, again_, asIs_;
  std::map<WideString, Clock::time_point> pauseUntil_;
};
