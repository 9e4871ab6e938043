// The mark a watcher leaves in the task folder (reported.mark) on arbitrary text, as the device
// monitor reads it once that watcher has ended: a mark it believes is the watcher's own and lies
// within that watcher's life, and a well-formed mark of the watcher within its life is believed, at
// the time it names (checked on the text itself, read here on its own, and on a mark made from it).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "Strandel/DeviceMonitor/WatcherMark.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// The process id and milliseconds of text in the form "<digits> <digits>" (blanks before, between
// and after, a line end at the end), each number short enough not to overflow; none otherwise.
std::optional<std::pair<uint64_t, uint64_t>> PlainMark(std::string_view text) {
  size_t at = 0;
  const auto blanks = [&] {
    const size_t from = at;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at > from;
  };
  const auto number = [&](uint64_t& value) {
    const size_t from = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - from < 18) value = value * 10 + (text[at++] - '0');
    return at > from && !(at < text.size() && text[at] >= '0' && text[at] <= '9');
  };
  uint64_t pid = 0, ms = 0;
  blanks();
  if (!number(pid) || !blanks() || !number(ms)) return std::nullopt;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  if (at != text.size()) return std::nullopt;
  return std::make_pair(pid, ms);
}

// A mark the watcher wrote within its life must be believed, at its time.
void ExpectBelieved(std::string_view text, system_clock::time_point at, system_clock::time_point from,
                    system_clock::time_point endedAt) {
  const auto mark = BelievedWatcherMark(text, 4242, from, endedAt);
  if (!mark || *mark != at) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kWatcherMarkMaxBytes) return 0;
  // The life of the watcher the seeds name (process 4242): told to report from one hour before
  // 2025-06-01 08:00 UTC, when it ended.
  constexpr int64_t kEndedMs = 1748764800000;
  constexpr int64_t kLifeMs = 3600000;
  const system_clock::time_point endedAt{milliseconds(kEndedMs)};
  const auto from = endedAt - milliseconds(kLifeMs);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto mark = BelievedWatcherMark(text, 4242, from, endedAt);
  if (mark && (*mark < from || *mark > endedAt)) std::abort();
  const auto plain = PlainMark(text);
  if (plain && plain->first == 4242 && plain->second >= static_cast<uint64_t>(kEndedMs - kLifeMs) &&
      plain->second <= static_cast<uint64_t>(kEndedMs))
    ExpectBelieved(text, system_clock::time_point{milliseconds(plain->second)}, from, endedAt);
  // And the mark the watcher writes, at a time within its life that the input picks.
  uint64_t pick = 0;
  for (size_t i = 0; i < size; ++i) pick = pick * 131 + data[i];
  const int64_t ms = kEndedMs - static_cast<int64_t>(pick % (kLifeMs + 1));
  ExpectBelieved("4242 " + std::to_string(ms) + "\n", system_clock::time_point{milliseconds(ms)}, from, endedAt);
  return 0;
}
