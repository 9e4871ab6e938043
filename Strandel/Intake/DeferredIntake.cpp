/*
 * Keeps the messages of studies that have to wait, and tracks which received files have no record
 * line yet. AddUnrecorded queues a message and sets its study's retry time, TakeReady hands out
 * what may go on, and Recorded ends the tracking file by file. Times are in days, on the clock of
 * the caller's now.
 */
#include "Strandel/DeferredIntake.h"

#include <map>

#include "SysUtils/Log.h"
#include "SysUtils/TimeScale.h"

namespace {

constexpr char16_t kDeferredIntakeTag[] = u"LUploadList::DicomStorage";
constexpr double kMsPerDay = 86400000.0;
constexpr double kReportEveryDays = 60.0 / 86400;

double ScaledDays(int64_t milliseconds) { return static_cast<double>(ScaledMs(milliseconds)) / kMsPerDay; }

}  // namespace

bool LDeferredIntake::Holds(const WideString& study) const {
  for (const auto& [waitingStudy, text] : waiting_)
    if (waitingStudy == study) return true;
  return false;
}

void LDeferredIntake::Add(const WideString& study, const LJSON& message) {
  waiting_.emplace_back(study, message.ToStringUTF8().c_str());
}

bool LDeferredIntake::AddUnrecorded(const WideString& study, const LJSON& message, const WideString& file, double now,
                                    const WideString& failure) {
  // emplace keeps the time of the first failure, so further failures do not prolong the wait that
  // MayStartWithout measures; the retry time below does move with each one.
  failingSince_.emplace(study, now);
  retryAt_[study] = now + ScaledDays(kRecordRetryMs);
  unrecorded_[file] = study;
  Add(study, message);
  const auto reported = reportedAt_.find(study);
  // Only the log line is held back within the minute; the message is already queued and the file
  // counted.
  if (reported != reportedAt_.end() && now < reported->second + kReportEveryDays) return false;
  reportedAt_[study] = now;
  Log(2, kDeferredIntakeTag,
      WideString(static_cast<int32_t>(Unrecorded(study))) + u" received objects of study " + study +
          u" have no record line (" + failure + u"); they are tried again");
  return true;
}

bool LDeferredIntake::Recorded(const WideString& file) {
  const auto found = unrecorded_.find(file);
  if (found == unrecorded_.end()) return false;
  const WideString study = found->second;
  unrecorded_.erase(found);
  // Any written line starts the wait again: a disk that takes lines again is no reason to start
  // without the rest.
  failingSince_.erase(study);
  if (Unrecorded(study) > 0) return false;
  reportedAt_.erase(study);
  Log(1, kDeferredIntakeTag, u"Every received object of study " + study + u" has its record line now");
  return true;
}

bool LDeferredIntake::MayStartWithout(const WideString& study, double now) const {
  const auto since = failingSince_.find(study);
  // Recorded erases the start time, so this is false again until another AddUnrecorded.
  return since != failingSince_.end() && now >= since->second + ScaledDays(kUnrecordedWaitMs) && Unrecorded(study) > 0;
}

size_t LDeferredIntake::Unrecorded(const WideString& study) const {
  size_t count = 0;
  for (const auto& [file, of] : unrecorded_)
    if (of == study) ++count;
  return count;
}

std::vector<std::string> LDeferredIntake::TakeReady(const std::function<bool(const WideString&)>& mayGoOn, double now) {
  std::map<WideString, bool> decided;
  std::vector<std::string> ready;
  std::vector<std::pair<WideString, std::string>> kept;
  for (auto& [study, text] : waiting_) {
    // The verdict is reached once per study and call, so its messages leave or stay together, in
    // order: with A ready and B not, A1 B1 A2 gives A1 A2 and keeps B1. mayGoOn must not call Add,
    // which would change waiting_ under this loop.
    auto [at, fresh] = decided.emplace(study, false);
    if (fresh) {
      const auto retry = retryAt_.find(study);
      at->second = (retry == retryAt_.end() || now >= retry->second) && mayGoOn(study);
      // While mayGoOn refuses, the expired time stays, and it no longer blocks.
      if (at->second && retry != retryAt_.end()) retryAt_.erase(retry);
    }
    if (at->second)
      ready.push_back(std::move(text));
    else
      kept.emplace_back(std::move(study), std::move(text));
  }
  waiting_.swap(kept);
  return ready;
}
