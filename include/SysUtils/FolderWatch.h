// Change notification for one folder tree. A watch reports, batch by batch, the names (relative to
// the watched folder, "/" between components) of the items created, written, renamed or deleted
// anywhere below it. Links are not followed. A folder that appears below the watched one (created
// or moved in) is watched at once and its existing content is reported as changed, as is a folder
// that could not be watched (no right to read it) once a change of its rights lets it be; a folder
// renamed inside the tree keeps reporting under its new name.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "SysUtils/Strings.h"

class LFolderChangeSource {
 public:
  virtual ~LFolderChangeSource() = default;
  // Waits at most timeoutMs for changes and appends their names in the order they happened;
  // returns true with nothing appended on a time-out. When changes were lost because too many came
  // at once, the names that did come are appended, every folder of the tree is watched again, the
  // whole content of each folder not watched under its name before (made, moved in or renamed
  // meanwhile) is appended, a record is logged and errorText is kChangesLost (the result stays
  // true): which other items changed is then for the caller to find, e.g. by their change times
  // against those of its last batch. False
  // when the watch has ended (the folder is gone or can no longer be read); errorText then says why.
  virtual bool NextBatch(std::vector<WideString>& names, int32_t timeoutMs, WideString& errorText) = 0;
};

// What a path names, without following a link in its last component.
enum class LItemKind { Missing, File, Folder };
LItemKind ItemKindOf(const WideString& path);

// The errorText of OpenFolderWatch and NextBatch when a folder of the tree could not be watched
// because the system's limit of watches is reached: the tree is then not watched whole.
inline constexpr char16_t kWatchLimitReached[] = u"ENOSPC: the system's limit of inotify watches is reached";

// The errorText of a NextBatch that returned true although the system dropped changes because
// too many came at once.
inline constexpr char16_t kChangesLost[] = u"IN_Q_OVERFLOW: the system's queue of changes overflowed";

// The watcher program's command-line word that asks it to report, once its watch is set up, every
// item changed since a time (milliseconds since the epoch, written after it): a watcher started in
// place of one that ended by itself takes in what that one missed.
inline constexpr char16_t kMissedSinceOption[] = u"--missed-since=";

// The clock time ms milliseconds after the epoch, as kMissedSinceOption and kReportedMarkFile carry
// it; none for no time after the epoch and for one beyond what the clock holds.
inline std::optional<std::chrono::system_clock::time_point> TimeFromEpochMs(int64_t ms) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  const int64_t latest =
      std::chrono::duration_cast<milliseconds>(system_clock::time_point::max().time_since_epoch()).count();
  if (ms <= 0 || ms > latest) return std::nullopt;
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(milliseconds(ms)));
}

// The file in the task folder where the watcher program says how far it has reported: one line
// "<its process id> <milliseconds since the epoch>", every change before that time having its task
// written. The one started in place of a watcher that ended by itself reports what changed since
// then, not what that one reported already.
inline constexpr char16_t kReportedMarkFile[] = u"reported.mark";

// The file in the task folder where the device monitor keeps, on the disk, since when the watcher
// it started owes changes (one line "<milliseconds since the epoch>"), written before each start.
// The watcher program removes it with its mark when it ends owing nothing; found at a Start, it
// says that the last watcher did not end so (the host and the watcher killed, a power cut), even
// when the mark is gone with it.
inline constexpr char16_t kWatcherStartFile[] = u"started.mark";

// The watcher program's end, asked for by SIGTERM: it writes the tasks of the changes it was told
// of for at most kWatcherEndWaitMs (time-scaled), waits at most kWatcherReadWaitMs more for a watch
// still reading the system's queue, and flushes the tasks it could not write into one file for its
// next start. The device monitor gives it kWatcherEndGraceMs before it ends it by force: that
// covers both waits at clinic time and leaves the flush seconds, which it needs on a disk busy
// with the very files whose tasks are being kept.
inline constexpr int64_t kWatcherEndWaitMs = 3000;
inline constexpr int64_t kWatcherReadWaitMs = 1000;
inline constexpr int64_t kWatcherEndGraceMs = kWatcherEndWaitMs + kWatcherReadWaitMs + 4000;

// Starts watching folder and its whole subtree. Null, with errorText set, when it cannot be
// watched.
std::unique_ptr<LFolderChangeSource> OpenFolderWatch(const WideString& folder, WideString& errorText);
