/*
 * Hands tasks over from one run to the next through a list file in the task folder. Restore queues
 * the tasks the file names and remembers them, and ForgetOnceWritten removes the file when none of
 * them is unwritten any more. At the end, KeepForNextStart waits for AllQueued, takes what the
 * queue still holds and writes it as the new list. One mutex guards the flags and the remembered
 * names, so removing the old list and writing a new one cannot overlap.
 */
#include "UnwrittenTasks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "ReportedMark.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"
#include "UnwrittenList.h"

namespace {

constexpr char16_t kFileName[] = u"unwritten.lst";
constexpr char16_t kTag[] = u"LDirThread::UnwrittenTasks";

const char* ModeWord(bool fileTasks) { return fileTasks ? "File" : "Folder"; }

WideString Count(size_t n) { return WideString(static_cast<unsigned long>(n)); }

// Feeds the whole file at path to reader; false with the system's error (ENOENT: there is none).
bool ReadWhole(const WideString& path, LUnwrittenListReader& reader, int& error) {
  const int file = ::open(ToOsPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    error = errno;
    return false;
  }
  char chunk[64 * 1024];
  ssize_t got = 0;
  while ((got = ::read(file, chunk, sizeof chunk)) != 0) {
    // A signal that interrupts the read is no failure: the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    reader.Feed(chunk, static_cast<size_t>(got));
  }
  // Taken before the close, which may change errno.
  error = got < 0 ? errno : 0;
  ::close(file);
  // Zero means the end of the file was reached. After an error part way the reader already holds
  // some lines, but Restore returns without queuing them.
  return got == 0;
}

// A list that cannot be read is not replaced by the next one a run keeps: it goes aside (which the
// device monitor does not take for a task either), for whoever looks into why.
void SetAside(const WideString& path, int error) {
  const WideString aside = path + u".unreadable";
  std::error_code moved;
  std::filesystem::rename(ToOsPath(path), ToOsPath(aside), moved);
  Log(2, kTag, path + u" cannot be read (" + GetLastErrorTextW(error) + u"); the tasks the last run kept in it are not "
                   u"written" + (moved ? u", and it could not be set aside: " + FromOsPath(moved.message()) :
                                         u"; it is kept as " + aside));
}

}  // namespace

void LUnwrittenTasks::Restore(bool fileTasks) {
  std::lock_guard<std::mutex> hold(lock_);
  fileTasks_ = fileTasks;
  const WideString path = taskFolder_ + kFileName;
  LUnwrittenListReader reader;
  int error = 0;
  if (!ReadWhole(path, reader, error)) {
    // ENOENT is the ordinary case of a last run that left no list.
    if (error != ENOENT) SetAside(path, error);
    return;
  }
  holdsFile_ = true;
  const LUnwrittenList& list = reader.End();
  if (list.refused != 0)
    Log(2, kTag, Count(list.refused) + u" lines of " + path + u" name no task (a control character, or too long); "
                                                         u"they are passed over");
  if (list.mode != ModeWord(fileTasks)) {
    // Names past the limit count too: 50003 valid names give 50000 + 3 dropped.
    const size_t dropped = list.names.size() + list.beyondLimit;
    if (dropped != 0) Log(2, kTag, Count(dropped) + u" tasks the last run kept in the other mode are dropped");
    return;
  }
  if (list.beyondLimit != 0)
    Log(2, kTag, Count(list.beyondLimit) + u" tasks of " + path + u" beyond the first " + Count(kUnwrittenListMaxTasks) +
                     u" are dropped");
  for (const WideString& relative : list.names) {
    queue_.Add(relative);
    // Remembered as well as queued, so that ForgetOnceWritten can ask the queue about just these.
    restored_.push_back(relative);
  }
  if (!restored_.empty()) Log(1, kTag, Count(restored_.size()) + u" tasks the last run kept are written now");
}

void LUnwrittenTasks::ForgetOnceWritten() {
  std::lock_guard<std::mutex> hold(lock_);
  // Once kept_ is set, the path holds this run's own list, which the next start needs. Until the
  // restored tasks are written, the file stays, so a run cut short loses none of them.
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
  // Running out of time does not stop the keeping, but queuedAll_ stays false and so the mark is
  // not cleared: changes not yet queued are in no list.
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
    // Set only after Commit returns, so a failed write leaves it false.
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
