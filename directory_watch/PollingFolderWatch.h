// LPollingFolderWatch: the watch that stands in when the system's inotify watches run out. It looks
// at the whole tree every few seconds and reports, as the inotify watch does, the names of items
// that appeared, changed (a time or the size) or went away since the last look. Links are not
// followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "SysUtils/FolderWatch.h"
#include "SysUtils/Strings.h"

class LPollingFolderWatch : public LFolderChangeSource {
 public:
  // folder: the watched folder; its present content is the starting point, not reported, except
  // items changed after reportAfter (a watch that takes over from another, which may have missed
  // the last changes). Changed is judged by the change time (ctime), which a write, a copy that
  // keeps the old modification time, and a move into the tree all set.
  LPollingFolderWatch(const WideString& folder, std::chrono::milliseconds interval,
                      std::chrono::system_clock::time_point reportAfter = std::chrono::system_clock::time_point::max());
  bool NextBatch(std::vector<WideString>& names, int32_t timeoutMs, WideString& errorText) override;
  // The next NextBatch looks at the tree at once, without waiting for the interval.
  void LookNow() { nextScan_ = std::chrono::steady_clock::now(); }

 private:
  struct Stamp {
    int64_t modified = 0;  // nanoseconds
    int64_t changed = 0;   // the inode's change time, nanoseconds
    int64_t size = 0;
    bool folder = false;
    bool operator!=(const Stamp& other) const {
      return modified != other.modified || changed != other.changed || size != other.size || folder != other.folder;
    }
  };
  using Snapshot = std::map<std::string, Stamp>;  // relative name -> stamp

  // False when the watched folder itself cannot be read.
  bool Scan(Snapshot& snapshot) const;
  void ScanFolder(const std::string& relative, Snapshot& snapshot, int depth) const;

  std::string root_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point nextScan_;
  Snapshot last_;
};
