/*
 * Turns a mark's text into a process id and a time, then accepts that time only for the expected
 * process and within its life. Malformed or out-of-range text ends as nullopt. The number reader
 * shortens the view as it goes, so the id must be taken before the time.
 */
#include "WatcherMark.h"

#include <charconv>

#include "SysUtils/FolderWatch.h"

namespace {

// The number at the start of text (after blanks), consumed from it.
template <typename Number>
bool TakeNumber(std::string_view& text, Number& number) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  // from_chars skips no blanks itself, hence the trimming above, and it reports a number too large
  // for its type: 4294967296 is no pid.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

std::optional<LWatcherMark> ParseWatcherMark(std::string_view text) {
  uint32_t pid = 0;
  int64_t ms = 0;
  if (!TakeNumber(text, pid) || !TakeNumber(text, ms)) return std::nullopt;
  if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  const auto at = TimeFromEpochMs(ms);
  if (!at) return std::nullopt;
  return LWatcherMark{pid, *at};
}

std::optional<std::chrono::system_clock::time_point> BelievedWatcherMark(std::string_view text, uint32_t pid,
                                                                        std::chrono::system_clock::time_point from,
                                                                        std::chrono::system_clock::time_point endedAt) {
  const auto mark = ParseWatcherMark(text);
  // Both bounds are inclusive, so a first mark equal to from still counts.
  if (!mark || mark->pid != pid || mark->at < from || mark->at > endedAt) return std::nullopt;
  return mark->at;
}
