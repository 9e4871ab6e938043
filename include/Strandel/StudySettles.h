// What the list knows of the studies received while no account was known, once an account is:
// which wait to take the account's UIDs (the reload thread's settle, 3515), which are asked for,
// after which pause a failed one is asked again, and which of the account's studies wait for the
// objects a settle gives them. One owner, the list's view thread.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <vector>

#include "SysUtils/DateTime.h"
#include "SysUtils/Strings.h"

class LStudySettles {
 public:
  enum class Outcome {
    kDone,    // nothing of the study is left to settle; its job, if any is left, goes
    kAgain,   // objects came while it was settled: asked again
    kFailed,  // asked again after a pause that grows with each failure in a row
  };
  // The study waits for a settle; one asked for already is asked again once answered.
  void Want(const WideString& study);
  // The studies to ask for now: wanted, not asked for, past the pause of a failure.
  std::vector<WideString> Due() const;
  void Asked(const WideString& study);
  // The settle's answer, with the account's studies its objects go to (those it handed on, and
  // those a failed one would have given them).
  void Answered(const WideString& study, Outcome outcome, const std::set<WideString>& accountStudies);
  // Failures of the study's settle in a row.
  int32_t Failures(const WideString& study) const;
  // Whether a job of the account's study must not start yet: a settle that may give it objects is
  // not over, or no settle asked for has told yet where its objects go. Its objects arrive before
  // its answer, so a study that gets them is held until all of them are there.
  bool HoldsStart(const WideString& study) const;
  // When the settled study's last object had arrived (its job's quiet time counts from then): its
  // objects arrived then, not when the settle hands them on.
  void NoteArrival(const WideString& study, const LDateTime& arrived) { arrived_[study] = arrived; }
  const LDateTime* ArrivalOf(const WideString& study) const;
  // An object of the account's study came from a settle, or from a device: a study that holds only
  // what settles handed on since its last device object is not being received.
  void Handed(const WideString& study) { handed_.insert(study); }
  void Received(const WideString& study) { handed_.erase(study); }
  bool OnlyHanded(const WideString& study) const { return handed_.count(study) != 0; }

 private:
  using Clock = std::chrono::steady_clock;
  bool Pending(const WideString& study) const;

  std::set<WideString> wanted_, asked_, again_;
  std::map<WideString, Clock::time_point> pauseUntil_;
  std::map<WideString, int32_t> failures_;
  // By study received before the login, once answered: the account's studies its objects go to.
  std::map<WideString, std::set<WideString>> accountStudies_;
  std::map<WideString, LDateTime> arrived_;
  std::set<WideString> handed_;
};
