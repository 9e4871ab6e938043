#include "Strandel/StudySettles.h"

#include "SysUtils/GrowingPause.h"
#include "SysUtils/TimeScale.h"

namespace {
// A settle that failed (a full disk) is asked for again after this pause, doubled with each failure
// in a row up to the ceiling: a lasting fault costs a try every few minutes, not every few seconds.
constexpr int64_t kFailedPauseMs = 10000;
constexpr int64_t kFailedPauseCeilingMs = 300000;
}  // namespace

void LStudySettles::Want(const WideString& study) {
  if (asked_.count(study))
    again_.insert(study);
  else
    wanted_.insert(study);
}

std::vector<WideString> LStudySettles::Due() const {
  std::vector<WideString> due;
  const Clock::time_point now = Clock::now();
  for (const WideString& study : wanted_) {
    const auto pause = pauseUntil_.find(study);
    if (!asked_.count(study) && (pause == pauseUntil_.end() || pause->second <= now)) due.push_back(study);
  }
  return due;
}

void LStudySettles::Asked(const WideString& study) {
  wanted_.erase(study);
  asked_.insert(study);
}

void LStudySettles::Answered(const WideString& study, Outcome outcome, const std::set<WideString>& accountStudies) {
  asked_.erase(study);
  const bool again = again_.erase(study) != 0;
  pauseUntil_.erase(study);
  accountStudies_[study].insert(accountStudies.begin(), accountStudies.end());
  switch (outcome) {
    case Outcome::kDone:
      failures_.erase(study);
      break;
    case Outcome::kAgain:
      failures_.erase(study);
      wanted_.insert(study);
      break;
    case Outcome::kFailed:
      wanted_.insert(study);
      pauseUntil_[study] =
          Clock::now() + std::chrono::milliseconds(ScaledMs(GrowingPauseMs(kFailedPauseMs, kFailedPauseCeilingMs, failures_[study]++)));
      break;
  }
  // Objects that came while it was asked for are settled by another ask.
  if (again && outcome != Outcome::kFailed) wanted_.insert(study);
}

int32_t LStudySettles::Failures(const WideString& study) const {
  const auto found = failures_.find(study);
  return found == failures_.end() ? 0 : found->second;
}

bool LStudySettles::Pending(const WideString& study) const {
  return wanted_.count(study) || asked_.count(study) || again_.count(study);
}

bool LStudySettles::HoldsStart(const WideString& study) const {
  for (const std::set<WideString>* waiting : {&wanted_, &asked_})
    for (const WideString& settled : *waiting)
      if (!accountStudies_.count(settled)) return true;
  for (const auto& [settled, studies] : accountStudies_)
    if (studies.count(study) && Pending(settled)) return true;
  return false;
}

const LDateTime* LStudySettles::ArrivalOf(const WideString& study) const {
  const auto found = arrived_.find(study);
  return found == arrived_.end() ? nullptr : &found->second;
}
