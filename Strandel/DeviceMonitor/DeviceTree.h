// What the device monitor asks of the device folder's tree: whether a path really lies in it
// (links resolved), whether files are still being written, and paths relative to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "SysUtils/Strings.h"

// The settle time: a file written within it may still be growing. Vendor software writes big
// files in many steps, seconds apart.
constexpr int64_t kSettleMs = 15000;

// A file's size and last-write time: unchanged over a settle span, the file is whole.
struct LFileStamp {
  uintmax_t size = 0;
  std::filesystem::file_time_type time;
  bool operator==(const LFileStamp&) const = default;
};
// None when the file cannot be looked at.
std::optional<LFileStamp> FileStampOf(const WideString& path);

// True when path, with its links resolved, lies below deviceFolder (itself resolved).
bool IsDeviceFile(const WideString& path, const WideString& deviceFolder);
// True while the file was written within the (time-scaled) settle time, or carries a time still to
// come; false for a missing file, which has nothing to wait for.
bool StillBeingWritten(const WideString& path);
// Whether the files one walk meets are still being written, judged together. A file written
// within the settle time, or dated ahead (a device clock set wrong), counts as written once its
// size and time stayed the same over one settle span. That span is waited once per walk: the
// first such file takes the size and time of every such file of the tree, and each is compared
// with them once the span has passed, so a walk over many of them waits no longer than over one.
class LWalkSettle {
 public:
  explicit LWalkSettle(WideString root) : root_(std::move(root)) {}
  // True when the file at path is written: old enough, or unchanged since the tree was looked at a
  // settle span ago (waited for here the first time). False when it changed or came since, or when
  // going() turns false during the wait.
  bool Written(const WideString& path, const std::function<bool()>& going);

 private:
  void TakeStamps(const WideString& folder);

  WideString root_;
  std::optional<std::chrono::steady_clock::time_point> takenAt_;
  std::map<WideString, LFileStamp> stamps_;
};

// The real-time tick's judge of files still being written, with the history walk's rule for files
// dated ahead: such a file counts as written once its size and time stayed the same over one
// settle span, looked at from tick to tick (not once its date has come). Other files as
// StillBeingWritten says. Kept by the timer thread alone.
class LTickSettle {
 public:
  bool StillBeingWritten(const WideString& path);
  // StillBeingWritten for any file of the folder (and, with recurse, of the folders below it; links
  // to folders are not entered).
  bool TreeStillBeingWritten(const WideString& folder, bool recurse);
  // Forgets the files not looked at for a few settle spans (gone, or their tasks done).
  void Prune();

 private:
  struct Seen {
    LFileStamp stamp;
    std::chrono::steady_clock::time_point since;   // unchanged since
    std::chrono::steady_clock::time_point looked;  // last looked at
  };
  std::map<WideString, Seen> seen_;
};
// The path below folder ("/" between names, no separator at either end) as the texts say, or
// empty when path does not lie below folder.
WideString PathBelow(const WideString& path, const WideString& folder);
// The path without separators at its end.
WideString ExcludeTrailingSeparators(WideString path);
// The path of the file that path names without regard to ASCII case in its last component
// (Windows software names "IMG1.TIF" what another file calls "IMG1.tif"): path itself when it
// exists or nothing matches, else the first match in name order.
WideString ExistingPathNoCase(const WideString& path);
