#include "Strandel/WatcherProcess.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "Strandel/MonitorDev.h"
#include "SysUtils/FolderWatch.h"
#include "SysUtils/GrowingPause.h"
#include "SysUtils/Log.h"
#include "SysUtils/MutexObject.h"
#include "SysUtils/Paths.h"
#include "SysUtils/ProcessEnding.h"
#include "SysUtils/ProgramStart.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/TimeScale.h"
#include "WatcherMark.h"
#include "WatcherStart.h"

namespace {

// The watcher holds this mutex while it runs: a second one would find it taken and exit.
constexpr char16_t kWatcherMutex[] = u"Global\\OVFaldmere";
// How long a watcher ended by force may take to be gone.
constexpr int64_t kWatcherKilledWaitMs = 5000;
// Asked to end, the watcher first writes the tasks of the changes it has been told of and keeps
// those it could not for its next start (kWatcherEndGraceMs covers that); only then is it ended by
// force. Files written just before a Stop are imported after the next Start.
// A watcher that ended by itself may have been told of changes it had not written as tasks yet:
// the new one reports what changed since where the old one said it had reported or, without that,
// since where it could still owe tasks: what it was told to report first, a mark another watcher
// left, and this long before the end (and its own slack for coarse file times on top).
constexpr std::chrono::seconds kUnwrittenSpan{10};
// A watcher that ends this soon after its start again and again (it cannot run here) is started
// again after a pause that grows with each such end, not on every tick.
constexpr std::chrono::seconds kEarlyEnd{60};
constexpr int64_t kRestartPauseMs = 5000;
constexpr int64_t kRestartPauseCeilingMs = 5 * 60 * 1000;

// Where to look back to for a time at: the time itself, or for a time ahead of now (the clock was
// set back since it was taken) as far before now as it lies after it. Never later than now.
std::chrono::system_clock::time_point LookBackTo(std::chrono::system_clock::time_point at,
                                                 std::chrono::system_clock::time_point now) {
  return at <= now ? at : now - (at - now);
}

WideString MissedSinceArgument(std::chrono::system_clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count();
  return WideString(kMissedSinceOption) + WideString(static_cast<int64_t>(ms));
}

// The start of the mark file in the task folder (empty without one).
std::string MarkText(const WideString& taskFolder) {
  std::ifstream in(ToOsPath(taskFolder + kReportedMarkFile), std::ios::binary);
  char text[kWatcherMarkMaxBytes];
  in.read(text, sizeof text);
  return std::string(text, static_cast<size_t>(in.gcount()));
}

// A mark a watcher left in the task folder because it ended owing tasks (see kReportedMarkFile):
// what changed since then may have no task.
std::optional<std::chrono::system_clock::time_point> LeftMark(const std::string& text) {
  const auto mark = ParseWatcherMark(text);
  if (!mark) return std::nullopt;
  return mark->at;
}

}  // namespace

void LWatcherProcess::StartWatcher() {
  // Files written between a Stop and this Start, or while the new watcher sets up its watch, have
  // no watcher to report them: the new one first reports what changed since the last one was ended
  // or, without one, since this Start (its slack for coarse file times reaches back before it).
  Clock::time_point missedSince = unreportedSince_.value_or(Clock::now());
  // A watcher of this run or an earlier one that ended owing tasks (the task disk was full even for
  // the list of them, or it was killed) left its mark: the new one reports what changed since.
  // Looked at once a watcher left running has ended, and so removed its mark if it owed nothing.
  EndLeftWatcher();
  const WideString taskFolder = monitor_.Settings().taskFolder;
  const Clock::time_point now = Clock::now();
  if (const auto left = LeftMark(MarkText(taskFolder))) {
    // A mark ahead of the clock (set back since it was written) says only that the watcher owed
    // tasks: the new one looks back as far before now, never less far than to now.
    const Clock::time_point back = LookBackTo(*left, now);
    if (back < missedSince)
      Log(1, u"LMonitorDev::StartWatcher", *left > now ? u"the last watcher ended owing tasks, its mark ahead of the "
                                                         u"clock; the new one looks back as far before now"
                                                       : u"the last watcher ended owing tasks; the new one looks back to its mark");
    missedSince = std::min(missedSince, back);
  } else if (const auto started = RecordedWatcherStart(taskFolder)) {
    // The last watcher did not end owing nothing (the host and it were killed, the power cut), and
    // its mark is gone or damaged: it may owe everything since it started.
    Log(1, u"LMonitorDev::StartWatcher", u"the last watcher did not end cleanly and left no mark that can be read; "
                                         u"the new one looks back to where it started");
    missedSince = std::min(missedSince, LookBackTo(*started, now));
  }
  StartWatcher(missedSince);
}

void LWatcherProcess::EndLeftWatcher() {
  LMutexObject mutex;
  if (mutex.Create(kWatcherMutex)) return;  // released here, so that the new watcher can take it
  Log(1, u"CBremwickDlg::OnInitDialog", u"Mutex Create failed!");
  int error = 0;
  EndProcessByPath(monitor_.Settings().watcherPath, kWatcherKilledWaitMs, error, kWatcherEndGraceMs);
  SleepScaled(100);
}

void LWatcherProcess::StartWatcher(Clock::time_point missedSince) {
  const LMonitorSettings settings = monitor_.Settings();
  EndLeftWatcher();
  const Clock::time_point now = Clock::now();
  if (missedSince > now)
    Log(1, u"LMonitorDev::StartWatcher", u"the look-back lies ahead of the clock, which was set back since; the new "
                                         u"watcher looks back as far before now");
  // In whole milliseconds, as the watcher is told it and writes its first mark.
  missedSince = std::chrono::floor<std::chrono::milliseconds>(LookBackTo(missedSince, now));
  // On the disk before the watcher runs: should it and the host end without a word (a power cut),
  // the next Start knows from where it may owe changes, whatever became of its mark.
  WideString reason;
  if (!RecordWatcherStart(settings.taskFolder, missedSince, reason))
    Log(1, u"LMonitorDev::StartWatcher", u"where the watcher starts could not be recorded: " + reason);
  wanted_ = true;
  unreportedSince_.reset();
  missedSince_ = missedSince;
  startedAt_ = Clock::now();
  endNoticed_ = false;
  const std::vector<WideString> command = {settings.watcherPath, u"build", settings.deviceFolder,
                                           MissedSinceArgument(missedSince)};
  uint32_t pid = 0;
  const int error = StartProgram(command, pid);
  auto end = std::make_shared<LEnd>();
  if (error != 0) {
    Log(2, u"LMonitorDev::StartWatcher", u"the watcher could not be started: " + settings.watcherPath + GetLastErrorTextW(error));
    // Counted as a watcher that ended at once: the tick tries again after the pause that grows
    // with each such end, until a start succeeds; that watcher reports what changed since
    // missedSince, as this one was to.
    end->at = startedAt_;
    end->ended = true;
    end_ = std::move(end);
    endNoticed_ = true;
    ++earlyEnds_;
    watcherProcessId_ = 0;
    return;
  }
  ReapWhenEnded(pid, [end] {
    end->at = Clock::now();
    end->ended = true;
  });
  end_ = std::move(end);
  watcherProcessId_ = pid;
  Log(0, u"", u"启动实时监听（" + WideString(pid) + u")..." + settings.deviceFolder);
}

LWatcherProcess::Clock::time_point LWatcherProcess::UnreportedSinceEnd() const {
  // A start that failed reported nothing: what it was to report is still missed.
  if (watcherProcessId_ == 0) return missedSince_;
  // Where it said it had reported (its first mark is what it was told to report first).
  const std::string text = MarkText(monitor_.Settings().taskFolder);
  const Clock::time_point endedAt = end_->at.load();
  if (const auto mark = BelievedWatcherMark(text, watcherProcessId_, missedSince_, endedAt)) return *mark;
  // Otherwise (it could not write its mark on a full disk, the file holds another watcher's, or
  // none) wherever it could still owe tasks: what it was told to report first, a mark another
  // watcher left, and what it may have been told of and not written yet.
  const Clock::time_point now = Clock::now();
  Clock::time_point since = std::min(endedAt - kUnwrittenSpan, LookBackTo(missedSince_, now));
  if (const auto left = LeftMark(text)) since = std::min(since, LookBackTo(*left, now));
  if (!text.empty())
    Log(1, u"LMonitorDev::OnTimer", u"the mark in " + WideString(kReportedMarkFile) + u" is not the ended watcher's (" +
                                        WideString(watcherProcessId_.load()) + u") within its life; the new one "
                                        u"looks back to where that one could still owe tasks");
  return since;
}

void LWatcherProcess::RestartIfEnded() {
  if (!wanted_ || !end_ || !end_->ended) return;
  const Clock::time_point endedAt = end_->at;
  if (!endNoticed_) {
    endNoticed_ = true;
    earlyEnds_ = endedAt - startedAt_ < kEarlyEnd ? earlyEnds_ + 1 : 0;
    Log(2, u"LMonitorDev::OnTimer", u"the watcher (" + WideString(watcherProcessId_.load()) +
                                        u") has ended unexpectedly; it is started again and takes in what changed meanwhile");
  }
  const int64_t pause = earlyEnds_ <= 1 ? 0 : ScaledMs(GrowingPauseMs(kRestartPauseMs, kRestartPauseCeilingMs, earlyEnds_ - 2));
  if (Clock::now() < endedAt + std::chrono::milliseconds(pause)) return;
  const Clock::time_point missedSince = UnreportedSinceEnd();
  watcherProcessId_ = 0;
  StartWatcher(missedSince);
}

void LWatcherProcess::EndWatcher() {
  if (!std::exchange(wanted_, false)) return;
  // The next Start's watcher reports what changed since then. Asked to end now, a running watcher
  // still reports every change made before; one that ended by itself, or a start that failed,
  // leaves what its restart was to report.
  unreportedSince_ = end_ && end_->ended ? UnreportedSinceEnd() : Clock::now();
  const uint32_t pid = watcherProcessId_.exchange(0);
  if (pid == 0) return;
  const WideString path = monitor_.Settings().watcherPath;
  int error = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int64_t grace = attempt == 0 ? kWatcherEndGraceMs : 0;
    if (EndProcessById(pid, path, kWatcherKilledWaitMs, error, grace) != LProcessEnding::NotEnded) break;
    SleepScaled(100);
  }
  Log(0, u"", u"关闭实时监听(" + WideString(pid) + u")");
}
