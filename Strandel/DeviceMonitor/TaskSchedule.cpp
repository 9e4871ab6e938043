#include "TaskSchedule.h"

#include <unordered_set>

#include "SysUtils/GrowingPause.h"
#include "SysUtils/StringList.h"
#include "SysUtils/TimeScale.h"

namespace {

// A full disk is mostly cleared within minutes; the ceiling keeps the wait after that short.
constexpr int64_t kRetryPauseMs = 5000;
constexpr int64_t kRetryPauseCeilingMs = 5 * 60 * 1000;

}  // namespace

bool LTaskSchedule::Pausing(const WideString& path, const LFileVersion& version, Clock::time_point now) const {
  const auto found = entries_.find(path);
  return found != entries_.end() && found->second.failures > 0 && now < found->second.notBefore &&
         found->second.version == version;
}

const LTaskReading* LTaskSchedule::NotReadyReading(const WideString& path, const LFileVersion& version) const {
  const auto found = entries_.find(path);
  if (found == entries_.end() || !found->second.notReady || !(found->second.version == version)) return nullptr;
  return &*found->second.notReady;
}

void LTaskSchedule::NotReady(const WideString& path, const LFileVersion& version, LTaskReading reading) {
  Entry& entry = entries_[path];
  entry.version = version;
  entry.notReady = std::move(reading);
}

int64_t LTaskSchedule::Failed(const WideString& path, const LFileVersion& version, Clock::time_point now) {
  Entry& entry = entries_[path];
  entry.version = version;
  const int64_t pause = ScaledMs(GrowingPauseMs(kRetryPauseMs, kRetryPauseCeilingMs, entry.failures));
  ++entry.failures;
  entry.notBefore = now + std::chrono::milliseconds(pause);
  // Tried and failed: it was ready, and is read afresh after the pause.
  entry.notReady.reset();
  return pause;
}

void LTaskSchedule::Forget(const WideString& path) { entries_.erase(path); }

void LTaskSchedule::KeepOnly(const LStringList& listed) {
  // Pruned only once it holds more entries than there are task files: that bounds it, and most
  // ticks skip the work.
  if (entries_.size() <= listed.Count()) return;
  std::unordered_set<WideString> names;
  for (uint32_t i = 0; i < listed.Count(); ++i) names.insert(listed[i]);
  std::erase_if(entries_, [&](const auto& entry) { return !names.contains(entry.first); });
}
