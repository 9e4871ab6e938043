/*
 * Tells whether a folder or one below it holds a file with the given extension, ignoring case. The
 * extension is compared without its dot: "txt" matches "a.TXT", ".txt" does not.
 */
#include "SysUtils/TreeSearch.h"

#include <vector>

#include "SysUtils/Paths.h"
#include "platform/FolderEntries.h"

namespace {

// Deep enough for any real export tree; a deeper one is not searched further.
constexpr int kMaxDepth = 64;

bool Search(const WideString& folder, const WideString& extension, int depth) {
  std::vector<platform::FolderEntry> entries;
  // A folder that cannot be listed counts as holding no match; the search goes on in its siblings.
  if (depth > kMaxDepth || platform::ListFolder(ToOsPath(folder), entries) != 0) return false;
  for (const platform::FolderEntry& entry : entries)
    if (entry.kind == platform::EntryKind::kFile &&
        ExtractFileExt(FromOsPath(entry.name)).UpperCase() == extension.UpperCase())
      return true;
  // Subfolders come second, so a match in this folder spares the descent.
  for (const platform::FolderEntry& entry : entries)
    if (entry.kind == platform::EntryKind::kFolder && Search(folder + u"/" + FromOsPath(entry.name), extension, depth + 1))
      return true;
  return false;
}

}  // namespace

bool TreeHasFileWithExtension(const WideString& folder, const WideString& extension) {
  WideString root = folder.TrimRight();
  while (root.size() > 1 && (root.back() == u'/' || root.back() == u'\\')) root.pop_back();
  return !root.empty() && Search(root, extension, 0);
}
