// The mark a watcher leaves in the task folder (reported.mark) on arbitrary text, as the device
// monitor reads it once that watcher has ended: a mark it believes is the watcher's own and lies
// within that watcher's life.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Strandel/DeviceMonitor/WatcherMark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kWatcherMarkMaxBytes) return 0;
  // The life of the watcher the seeds name (process 4242): one hour up to 2025-06-01 08:00 UTC.
  const std::chrono::system_clock::time_point endedAt{std::chrono::milliseconds(1748764800000)};
  const auto startedAt = endedAt - std::chrono::hours(1);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto mark = BelievedWatcherMark(text, 4242, startedAt, endedAt);
  if (mark && (*mark < startedAt || *mark > endedAt)) std::abort();
  return 0;
}
