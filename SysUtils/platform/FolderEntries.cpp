/*
 * Lists a folder through POSIX calls, sorts its entries by name and classifies each, and removes
 * empty folders. Failures come back as errno values, with 0 for success.
 */
#include "platform/FolderEntries.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace platform {

namespace {

// Looks at the entry itself first and follows it only when it is a link, which is how a linked
// folder is told from a real one. An entry that vanished since it was read becomes kOther.
EntryKind KindOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::kOther;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (!S_ISLNK(st.st_mode) || ::stat(path.c_str(), &st) != 0) return EntryKind::kOther;
  if (S_ISDIR(st.st_mode)) return EntryKind::kLinkedFolder;
  return S_ISREG(st.st_mode) ? EntryKind::kFile : EntryKind::kOther;
}

}  // namespace

int ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return errno;
  const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
  // readdir returns null both at the end and on failure, so errno must be 0 before each call.
  // KindOf may leave a value in it, hence the second reset in the loop.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (::strcmp(entry->d_name, ".") != 0 && ::strcmp(entry->d_name, "..") != 0)
      entries.push_back(FolderEntry{entry->d_name, KindOf(prefix + entry->d_name)});
    errno = 0;
  }
  // Entries read before the failure stay in the vector, unsorted.
  if (errno != 0) return errno;
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return 0;
}

int RemoveEmptyFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

}  // namespace platform
