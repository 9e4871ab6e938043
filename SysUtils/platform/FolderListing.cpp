/*
 * Lists a folder's files and folders together with the error of the reading, and builds on that a
 * list of its direct subfolders with their creation times. Both keep the name order that
 * platform::ListFolder gives.
 */
#include "SysUtils/FolderListing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "SysUtils/Paths.h"
#include "platform/FolderEntries.h"

namespace {

std::chrono::system_clock::time_point TimePoint(const struct statx_timestamp& stamp) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(stamp.tv_sec) +
                                                                      std::chrono::nanoseconds(stamp.tv_nsec)));
}

// Not every file system records a birth time; stx_mask tells whether it was filled in, and
// otherwise the time of the last status change stands in. A failed query gives a default
// LDateTime. Links are not followed.
LDateTime CreationTime(const std::string& path) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &status) != 0) return LDateTime();
  return LDateTime(TimePoint((status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_ctime));
}

}  // namespace

// A folder that does not exist, or a path that is not a folder, counts as nothing to list rather
// than as a failure.
bool LFolderItems::Failed() const { return error != 0 && error != ENOENT && error != ENOTDIR; }

LFolderItems ListFolderItems(const WideString& folder) {
  std::vector<platform::FolderEntry> entries;
  LFolderItems listing;
  listing.error = platform::ListFolder(ToOsPath(folder), entries);
  if (listing.error != 0) return listing;
  std::vector<LFolderItem>& items = listing.items;
  items.reserve(entries.size());
  for (const platform::FolderEntry& entry : entries) {
    // Sockets, devices, dangling links and the like are left out, so an item with both flags false
    // is a regular file or a link to one.
    if (entry.kind == platform::EntryKind::kOther) continue;
    LFolderItem item;
    item.name = FromOsPath(entry.name);
    item.folder = entry.kind == platform::EntryKind::kFolder;
    item.linkedFolder = entry.kind == platform::EntryKind::kLinkedFolder;
    items.push_back(std::move(item));
  }
  return listing;
}

std::vector<LFolderInfo> ListFirstLevelFolders(const WideString& folder) {
  std::vector<LFolderInfo> folders;
  const WideString prefix = IncludeTrailingBackslash(folder);
  // An empty prefix would turn the names below into relative paths.
  if (prefix.empty()) return folders;
  // Linked folders are skipped, since item.folder is set for real folders only. A listing error is
  // not passed on: the result is then empty.
  for (const LFolderItem& item : ListFolderItems(prefix).items)
    if (item.folder) folders.push_back(LFolderInfo{item.name, CreationTime(ToOsPath(prefix + item.name))});
  return folders;
}
