#include "SysUtils/FolderListing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "SysUtils/Paths.h"
#include "platform/FolderEntries.h"

namespace {

std::chrono::system_clock::time_point TimePoint(const struct statx_timestamp& stamp) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(stamp.tv_sec) +
                                                                      std::chrono::nanoseconds(stamp.tv_nsec)));
}

LDateTime CreationTime(const std::string& path) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &status) != 0) return LDateTime();
  return LDateTime(TimePoint((status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_ctime));
}

}  // namespace

std::vector<LFolderInfo> ListFirstLevelFolders(const WideString& folder) {
  std::vector<LFolderInfo> folders;
  const WideString prefix = IncludeTrailingBackslash(folder);
  if (prefix.empty()) return folders;
  const std::string osPrefix = ToOsPath(prefix);
  std::vector<platform::FolderEntry> entries;
  if (platform::ListFolder(osPrefix, entries) != 0) return folders;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.kind != platform::EntryKind::kFolder) continue;
    folders.push_back(LFolderInfo{FromOsPath(entry.name), CreationTime(osPrefix + entry.name)});
  }
  return folders;
}
