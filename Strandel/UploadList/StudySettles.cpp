#include "Strandel/StudySettles.h"

#include "SysUtils/TimeScale.h"

namespace {
// A settle that failed (a full disk) is asked for again after this pause.
constexpr int64_t kFailedPauseMs = 10000;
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

void LStudySettles::Answered(const WideString& study, Outcome outcome) {
  asked_.erase(study);
  const bool again = again_.erase(study) != 0;
  pauseUntil_.erase(study);
  switch (outcome) {
    case Outcome::kDone:
      break;
    case Outcome::kAsIs:
      asIs_.insert(study);
      break;
    case Outcome::kAgain:
      wanted_.insert(study);
      break;
    case Outcome::kFailed:
      wanted_.insert(study);
      pauseUntil_[study] = Clock::now() + std::chrono::milliseconds(ScaledMs(kFailedPauseMs));
      break;
  }
  // Objects that came while it was asked for are settled by another ask.
  if (again && outcome != Outcome::kFailed) wanted_.insert(study);
}
