/*
 * Converts the sorted entries of a folder into items with wide names and two folder flags.
 */
#include "SysUtils/FolderItems.h"

#include "FolderEntries.h"
#include "SysUtils/Paths.h"

std::vector<LFolderItem> ListFolderItems(const WideString& folder) {
  std::vector<platform::FolderEntry> entries;
  std::vector<LFolderItem> items;
  // An unreadable folder gives the same empty list as an empty one.
  if (platform::ListFolder(ToOsPath(folder), entries) != 0) return items;
  items.reserve(entries.size());
  for (const platform::FolderEntry& entry : entries) {
    LFolderItem item;
    item.name = FromOsPath(entry.name);
    // Files and kOther entries both end up with the two flags false.
    item.folder = entry.kind == platform::EntryKind::kFolder;
    item.linkedFolder = entry.kind == platform::EntryKind::kLinkedFolder;
    items.push_back(std::move(item));
  }
  return items;
}
