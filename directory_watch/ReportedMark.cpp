#include "ReportedMark.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "SysUtils/AtomicFile.h"
#include "SysUtils/DurableFile.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"

namespace {

// The least time between two writes of the mark.
constexpr std::chrono::seconds kWritePause{1};
// Marks go on being written for this long after the last batch with tasks: beyond the slack a
// restarted watcher allows for coarse file times, so that it does not report those tasks again.
constexpr std::chrono::seconds kFollowTasks{10};

constexpr char16_t kTag[] = u"LReportedMark::Write";

}  // namespace

void LReportedMark::Start(Clock::time_point from) {
  nextWrite_ = std::chrono::steady_clock::now() + kWritePause;
  Write(from, true);
}

void LReportedMark::KeepingTasks() {
  if (nameOnDisk_) return;
  int error = 0;
  // Flushed once: a folder that cannot be flushed now is no likelier to be at the next batch.
  nameOnDisk_ = true;
  if (!SyncFolder(ExtractFileDir(path_), error))
    Log(2, kTag, u"the folder of the mark could not be flushed: " + GetLastErrorTextW(error) + u": " + path_);
}

void LReportedMark::Clear(const WideString& taskFolder) {
  std::error_code ignored;
  std::filesystem::remove(ToOsPath(taskFolder + kReportedMarkFile), ignored);
  std::filesystem::remove(ToOsPath(taskFolder + kWatcherStartFile), ignored);
}

void LReportedMark::Batch(Clock::time_point batchStart, std::vector<WideString> tasks) {
  if (!tasks.empty()) lastTasks_ = batchStart;
  unwritten_.push_back({batchStart, std::move(tasks)});
  while (!unwritten_.empty() && !queue_.AnyUnwritten(unwritten_.front().tasks)) {
    mark_ = unwritten_.front().start;
    unwritten_.pop_front();
  }
  const auto now = std::chrono::steady_clock::now();
  if (mark_ <= written_ || now < nextWrite_ || written_ > lastTasks_ + kFollowTasks) return;
  nextWrite_ = now + kWritePause;
  Write(mark_, false);
}

void LReportedMark::Write(Clock::time_point mark, bool nameOnDisk) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(mark.time_since_epoch()).count();
  const std::string line = std::to_string(::getpid()) + " " + std::to_string(ms) + "\n";
  try {
    LAtomicFile file(path_, nameOnDisk);
    file.Stream().Write(line.data(), static_cast<uint32_t>(line.size()));
    file.Flush();  // the content before the name: a flush of the folder by anyone keeps a whole mark
    file.Commit();
    written_ = mark;
    nameOnDisk_ = nameOnDisk;
    if (failedWrites_ != 0)
      Log(1, kTag, u"the mark is written again, after " + WideString(failedWrites_) + u" writes that failed");
    failedWrites_ = 0;
  } catch (...) {
    // Without a newer mark the monitor's next watcher only reports more again. Once per spell of
    // failures: a full disk would otherwise bring one record a second.
    if (failedWrites_++ == 0) LogCurrentException(kTag);
  }
}
