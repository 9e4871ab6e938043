/*
 * Collects the full paths of files into a caller's list, appending to what it already holds. One
 * search filters a single folder by wildcard or extension; the other two descend into subfolders
 * as they meet them, one filtering by extension and one stopping at a size limit. A folder that
 * cannot be read adds nothing and is not reported as an error.
 */
#include "SysUtils/FileSearch.h"

#include <vector>

#include "SysUtils/Paths.h"
#include "platform/FolderEntries.h"

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameNoCase(const WideString& a, const WideString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// '*' matches any run of characters, '?' exactly one; letters match without regard to ASCII case.
// "*.*" matches every name, dotted or not, as the system's own searches do.
bool WildcardMatch(const WideString& pattern, const WideString& name) {
  if (pattern == u"*.*") return true;
  size_t p = 0, n = 0, star = WideString::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || FoldAscii(pattern[p]) == FoldAscii(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (star != WideString::npos) {
      // On a mismatch the last '*' takes one more character and matching restarts just after it.
      // For "a*c" against "abcc", the star first takes "b", the pattern then ends with one 'c'
      // left over, and the retry lets the star take "bc" so that the final 'c' matches. Only the
      // latest star needs remembering.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool ReadFolder(const WideString& folder, std::vector<platform::FolderEntry>& entries) {
  return platform::ListFolder(ToOsPath(folder), entries) == 0;
}

}  // namespace

void FindFiles(LStringList& list, bool byExtension, WideString folder, WideString pattern, int32_t maximum) {
  folder = IncludeTrailingBackslash(folder);
  if (folder.empty()) return;
  std::vector<platform::FolderEntry> entries;
  if (!ReadFolder(folder, entries)) return;

  // A pattern with a dot is used as a wildcard whatever byExtension says. Without a dot, "txt"
  // becomes "*.txt" when byExtension is false and is compared with the file's extension when it is
  // true. An empty pattern accepts every file.
  const bool wildcard = pattern.Contains(u".") || (!byExtension && !pattern.empty());
  const WideString wildcardPattern = pattern.Contains(u".") ? pattern : u"*." + pattern;
  const WideString extension = pattern.UpperCase();
  int32_t added = 0;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.kind != platform::EntryKind::kFile) continue;
    const WideString name = FromOsPath(entry.name);
    const bool wanted = wildcard ? WildcardMatch(wildcardPattern, name)
                                 : (pattern.empty() || ExtractFileExt(name).UpperCase() == extension);
    if (!wanted) continue;
    list.Add(folder + name);
    ++added;
    // A maximum of 0 means no limit. Only files added by this call count, not earlier entries in
    // the list.
    if (maximum != 0 && added == maximum) return;
  }
}

void FindFilesByExt(LStringList& list, WideString folder, WideString extension, int32_t mode) {
  folder = IncludeTrailingBackslash(folder);
  if (folder.empty()) return;
  std::vector<platform::FolderEntry> entries;
  if (!ReadFolder(folder, entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    const WideString name = FromOsPath(entry.name);
    if (entry.kind == platform::EntryKind::kFolder) {
      FindFilesByExt(list, folder + name, extension, mode);
      continue;
    }
    if (entry.kind != platform::EntryKind::kFile) continue;
    const bool sameExtension = SameNoCase(ExtractFileExt(name), extension);
    // Mode 0 keeps files with the extension and mode 1 those without it; an empty extension keeps
    // all files in either mode.
    if (extension.empty() || (mode == 0 && sameExtension) || (mode == 1 && !sameExtension)) list.Add(folder + name);
  }
}

bool FindFilesUpTo(LStringList& list, WideString folder, uint32_t limit) {
  folder = IncludeTrailingBackslash(folder);
  if (folder.empty()) return true;
  std::vector<platform::FolderEntry> entries;
  if (!ReadFolder(folder, entries)) return true;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.kind == platform::EntryKind::kFolder) {
      if (!FindFilesUpTo(list, folder + FromOsPath(entry.name), limit)) return false;
    } else if (entry.kind == platform::EntryKind::kFile) {
      list.Add(folder + FromOsPath(entry.name));
    }
    // The whole list is counted, including entries present before the call. With a limit of 2, the
    // third entry is added and then ends the search, so false means the list holds more than the
    // limit, and the callers up the recursion stop as well.
    if (list.Count() > limit) return false;
  }
  return true;
}
