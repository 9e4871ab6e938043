/*
 * Keeps one entry per source asked and derives both the DICOM status and the failure text from
 * that list. An empty failure marks a source that answered; the status turns to failure only when
 * no source did.
 */
#include "Strandel/WorklistOutcome.h"

#include <algorithm>

void LWorklistOutcome::Answered(const WideString& source) { sources_.push_back({source, WideString()}); }

void LWorklistOutcome::Failed(const WideString& source, const WideString& reason) {
  // An empty reason would count as an answer, so a fixed text replaces it.
  sources_.push_back({source, reason.empty() ? WideString(u"失败") : reason});
}

bool LWorklistOutcome::AnyFailed() const {
  return std::any_of(sources_.begin(), sources_.end(), [](const Source& source) { return !source.failure.empty(); });
}

bool LWorklistOutcome::AllFailed() const {
  // all_of holds for an empty list; without this test, asking no source would count as failure.
  return !sources_.empty() &&
         std::all_of(sources_.begin(), sources_.end(), [](const Source& source) { return !source.failure.empty(); });
}

uint16_t LWorklistOutcome::DeviceStatus() const { return AllFailed() ? 0xC000 : 0x0000; }

WideString LWorklistOutcome::FailureText() const {
  WideString failed;
  for (const Source& source : sources_) {
    if (source.failure.empty()) continue;
    if (!failed.empty()) failed += u"；";
    failed += source.name + u"：" + source.failure;
  }
  if (failed.empty()) return failed;
  if (AllFailed()) return u"获取患者信息失败（" + failed + u"），请确认服务是否正常！";
  return u"获取患者信息部分失败（" + failed + u"），已应答其他来源的患者";
}
