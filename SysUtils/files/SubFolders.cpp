/*
 * Collects the folders below a folder, inner ones first, and removes them in that order, so a
 * parent's turn comes after its subfolders are gone.
 */
#include "SysUtils/SubFolders.h"

#include <vector>

#include "SysUtils/Paths.h"
#include "platform/FolderEntries.h"

void ListSubFolders(WideString folder, LStringList& list) {
  folder = IncludeTrailingBackslash(folder);
  if (folder.empty()) return;
  std::vector<platform::FolderEntry> entries;
  if (platform::ListFolder(ToOsPath(folder), entries) != 0) return;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.kind != platform::EntryKind::kFolder) continue;
    const WideString path = folder + FromOsPath(entry.name);
    ListSubFolders(path, list);
    // Added after the recursion: with "b" inside "a", the list gets "a/b", then "a".
    list.Add(path);
  }
}

bool RemoveSubFolders(WideString folder) {
  if (!DirectoryExists(folder)) return false;
  LStringList folders;
  ListSubFolders(folder, folders);
  // Stops at the first failure; folder itself is not in the list and stays.
  for (uint32_t i = 0; i < folders.Count(); ++i)
    if (platform::RemoveEmptyFolder(ToOsPath(folders[i])) != 0) return false;
  return true;
}
