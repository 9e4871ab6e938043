// The mark a watcher leaves in the task folder (kReportedMarkFile), as the device monitor reads it
// once that watcher has ended, to know from where the one started in its place must report.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

// The most of the file that is read: one line "<process id> <milliseconds>" is far shorter.
inline constexpr size_t kWatcherMarkMaxBytes = 64;

// What a mark says: the watcher that wrote it, and the time up to which it had written every task.
struct LWatcherMark {
  uint32_t pid = 0;
  std::chrono::system_clock::time_point at;
};

// The mark the text holds: exactly "<process id> <milliseconds>" (a line end may follow) with a
// time the clock can hold; none for anything else.
std::optional<LWatcherMark> ParseWatcherMark(std::string_view text);

// The time the mark text says, when it is the watcher pid's and lies within that watcher's life:
// from what it was told to report first (its first mark, written as it starts) to its end. None
// for another watcher's mark, for text that is not a mark, and for a time outside the life: a clock
// set back between the mark and the end, or a damaged file, says nothing of how far the watcher
// reported.
std::optional<std::chrono::system_clock::time_point> BelievedWatcherMark(std::string_view text, uint32_t pid,
                                                                        std::chrono::system_clock::time_point from,
                                                                        std::chrono::system_clock::time_point endedAt);
