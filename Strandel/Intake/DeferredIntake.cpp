#include "Strandel/DeferredIntake.h"

#include <map>

#include "SysUtils/Log.h"

namespace {

constexpr char16_t kDeferredIntakeTag[] = u"LUploadList::DicomStorage";
constexpr double kRecordRetryDays = 1.0 / 86400;

}  // namespace

bool LDeferredIntake::Holds(const WideString& study) const {
  for (const auto& [waitingStudy, text] : waiting_)
    if (waitingStudy == study) return true;
  return false;
}

void LDeferredIntake::Add(const WideString& study, const LJSON& message) {
  waiting_.emplace_back(study, message.ToStringUTF8().c_str());
}

void LDeferredIntake::AddUnrecorded(const WideString& study, const LJSON& message, const WideString& file, double now) {
  retryAt_[study] = now + kRecordRetryDays;
  if (unrecorded_.insert(file).second)
    Log(2, kDeferredIntakeTag, u"The object's record line is not written; it is tried again: " + file);
  Add(study, message);
}

void LDeferredIntake::Recorded(const WideString& file) {
  if (unrecorded_.erase(file)) Log(1, kDeferredIntakeTag, u"The object's record line is written now: " + file);
}

std::vector<std::string> LDeferredIntake::TakeReady(const std::function<bool(const WideString&)>& mayGoOn, double now) {
  std::map<WideString, bool> decided;
  std::vector<std::string> ready;
  std::vector<std::pair<WideString, std::string>> kept;
  for (auto& [study, text] : waiting_) {
    auto [at, fresh] = decided.emplace(study, false);
    if (fresh) {
      const auto retry = retryAt_.find(study);
      at->second = (retry == retryAt_.end() || now >= retry->second) && mayGoOn(study);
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
