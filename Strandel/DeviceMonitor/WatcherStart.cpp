/*
 * Writes the time a watcher must report from as one line of milliseconds since the epoch, and
 * reads it back into a time point. A failure stays with the caller to handle: writing returns
 * false with a reason, reading returns nullopt.
 */
#include "WatcherStart.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>

#include "SysUtils/AtomicFile.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/FolderWatch.h"
#include "SysUtils/Paths.h"

namespace {

// The most of the file that is read: one line of milliseconds is far shorter.
constexpr size_t kRecordMaxBytes = 32;

}  // namespace

bool RecordWatcherStart(const WideString& taskFolder, std::chrono::system_clock::time_point owedSince,
                        WideString& reason) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(owedSince.time_since_epoch()).count();
  const std::string line = std::to_string(ms) + "\n";
  try {
    LAtomicFile file(taskFolder + kWatcherStartFile, true);
    file.Stream().Write(line.data(), static_cast<uint32_t>(line.size()));
    file.Commit();
    return true;
  } catch (const std::exception& e) {
    reason = WideString(e.what());
    return false;
  }
}

std::optional<std::chrono::system_clock::time_point> RecordedWatcherStart(const WideString& taskFolder) {
  std::ifstream in(ToOsPath(taskFolder + kWatcherStartFile), std::ios::binary);
  char text[kRecordMaxBytes];
  // A file shorter than the buffer sets the stream's fail state, so only gcount counts; it is 0
  // for a file that did not open, and parsing then fails.
  in.read(text, sizeof text);
  const std::string_view read(text, static_cast<size_t>(in.gcount()));
  int64_t ms = 0;
  const auto [end, error] = std::from_chars(read.data(), read.data() + read.size(), ms);
  // Only line ends may follow the number: "1500\n" is read as 1500, "1500 7" gives none.
  if (error != std::errc() || read.substr(static_cast<size_t>(end - read.data())).find_first_not_of("\r\n") != std::string_view::npos)
    return std::nullopt;
  return TimeFromEpochMs(ms);
}
