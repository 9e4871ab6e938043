/*
 * Finds changes in a folder tree by comparing snapshots, maps from relative path to times, size
 * and kind. The constructor takes the first as baseline; a NextBatch call that reaches nextScan_
 * takes another, appends the names that differ and makes it the new baseline. Baseline and due
 * time have no lock, so calls must come from one thread at a time.
 */
#include "PollingFolderWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "SysUtils/Paths.h"

namespace {

// Deeper trees than any export folder are not followed further (a bound on the recursion).
constexpr int kMaxDepth = 64;

}  // namespace

LPollingFolderWatch::LPollingFolderWatch(const WideString& folder, std::chrono::milliseconds interval,
                                         std::chrono::system_clock::time_point reportAfter)
    : root_(ToOsPath(folder)), interval_(interval) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  Scan(last_);
  if (reportAfter != std::chrono::system_clock::time_point::max()) {
    const int64_t after =
        std::chrono::duration_cast<std::chrono::nanoseconds>(reportAfter.time_since_epoch()).count();
    // Items dropped from the baseline look new to the first NextBatch, which therefore reports
    // them, and without waiting. Items deleted before this scan leave no trace to report.
    std::erase_if(last_, [after](const auto& item) { return item.second.changed > after; });
    nextScan_ = std::chrono::steady_clock::now();
    return;
  }
  nextScan_ = std::chrono::steady_clock::now() + interval_;
}

bool LPollingFolderWatch::Scan(Snapshot& snapshot) const {
  struct stat info {};
  if (::stat(root_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  ScanFolder("", snapshot, 0);
  return true;
}

void LPollingFolderWatch::ScanFolder(const std::string& relative, Snapshot& snapshot, int depth) const {
  if (depth > kMaxDepth) return;
  const std::string absolute = relative.empty() ? root_ : root_ + "/" + relative;
  DIR* dir = ::opendir(absolute.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // An entry that vanished since readdir is left out and so counts as gone. A link is stamped as
    // itself, never as a folder, which keeps the recursion out of its target.
    if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string child = relative.empty() ? name : relative + "/" + name;
    Stamp stamp;
    stamp.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    stamp.folder = S_ISDIR(info.st_mode);
    stamp.size = stamp.folder ? 0 : static_cast<int64_t>(info.st_size);
    snapshot[child] = stamp;
    if (stamp.folder) ScanFolder(child, snapshot, depth + 1);
  }
  ::closedir(dir);
}

bool LPollingFolderWatch::NextBatch(std::vector<WideString>& names, int32_t timeoutMs, WideString& errorText) {
  const auto now = std::chrono::steady_clock::now();
  if (now < nextScan_) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(nextScan_ - now,
                                                                            std::chrono::milliseconds(timeoutMs)));
    // With an interval of 2000 ms and a timeout of 500, about three calls return empty here and
    // the fourth scans.
    if (std::chrono::steady_clock::now() < nextScan_) return true;
  }
  nextScan_ = std::chrono::steady_clock::now() + interval_;
  Snapshot current;
  // On failure last_ stays as it was, so a vanished root is an error, not a deletion of every
  // item.
  if (!Scan(current)) {
    errorText = u"the watched folder is gone";
    return false;
  }
  for (const auto& [name, stamp] : current) {
    const auto before = last_.find(name);
    if (before == last_.end() || before->second != stamp) names.push_back(FromOsPath(name));
  }
  for (const auto& [name, stamp] : last_)
    if (current.find(name) == current.end()) names.push_back(FromOsPath(name));
  last_ = std::move(current);
  return true;
}
