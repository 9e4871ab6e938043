#include "UnwrittenTasks.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "ReportedMark.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

namespace {

constexpr char16_t kFileName[] = u"unwritten.lst";
constexpr char16_t kTag[] = u"LDirThread::UnwrittenTasks";

const char* ModeWord(bool fileTasks) { return fileTasks ? "File" : "Folder"; }

WideString Count(size_t n) { return WideString(static_cast<unsigned long>(n)); }

}  // namespace

void LUnwrittenTasks::Restore(bool fileTasks) {
  std::lock_guard<std::mutex> hold(lock_);
  fileTasks_ = fileTasks;
  std::ifstream in(ToOsPath(taskFolder_ + kFileName), std::ios::binary);
  std::string line;
  if (!in) return;
  holdsFile_ = true;
  if (!std::getline(in, line)) return;
  const bool sameMode = line == ModeWord(fileTasks);
  size_t dropped = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (!sameMode) {
      ++dropped;
      continue;
    }
    WideString relative;
    relative.AssignUtf8(line.c_str(), static_cast<int32_t>(line.size()));
    queue_.Add(relative);
    restored_.push_back(std::move(relative));
  }
  if (dropped != 0) Log(2, kTag, Count(dropped) + u" tasks the last run kept in the other mode are dropped");
  if (!restored_.empty()) Log(1, kTag, Count(restored_.size()) + u" tasks the last run kept are written now");
}

void LUnwrittenTasks::ForgetOnceWritten() {
  std::lock_guard<std::mutex> hold(lock_);
  if (kept_ || !holdsFile_ || queue_.AnyUnwritten(restored_)) return;
  restored_.clear();
  holdsFile_ = false;
  std::error_code ignored;
  std::filesystem::remove(ToOsPath(taskFolder_ + kFileName), ignored);
}

void LUnwrittenTasks::AllQueued() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    queuedAll_ = true;
  }
  allQueued_.notify_all();
}

bool LUnwrittenTasks::KeepForNextStart(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!allQueued_.wait_for(hold, limit, [this] { return queuedAll_; }))
    Log(2, kTag, u"the watch had not read every change in time; the tasks of those it had are kept");
  const std::vector<WideString> unwritten = queue_.KeepUnwritten();
  if (unwritten.empty()) {
    if (queuedAll_) LReportedMark::Clear(taskFolder_);  // every task is written: nothing is owed
    return true;
  }
  try {
    std::string text = std::string(ModeWord(fileTasks_)) + "\n";
    for (const WideString& relative : unwritten) text += relative.ToUtf8() + "\n";
    LAtomicFile file(taskFolder_ + kFileName);
    file.Stream().WriteBuffer(text.data(), static_cast<uint32_t>(text.size()));
    file.Commit();
    kept_ = true;
    Log(2, kTag, Count(unwritten.size()) + u" tasks could not be written in time; the next start writes them");
    // Kept, they are owed to the next start, not to the monitor's look back.
    if (queuedAll_) LReportedMark::Clear(taskFolder_);
    return true;
  } catch (...) {
    LogCurrentException(kTag);
    Log(2, kTag, Count(unwritten.size()) + u" tasks could not be kept; the next watcher reports again what changed since the "
                 u"last mark");
    return false;
  }
}
