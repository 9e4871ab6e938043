/*
 * Finds the temporary and local data folders from the environment, and creates or renames files
 * without touching existing ones. Relative or unset variables are passed over for the next
 * fallback.
 */
#include "platform/TempFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// "/var/tmp/" becomes "/var/tmp", but a lone "/" is kept.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string TempFolderPath() {
  const char* tmp = ::getenv("TMPDIR");
  return IsAbsolute(tmp) ? WithoutTrailingSlash(tmp) : std::string("/tmp");
}

int CreateUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix, std::string& path) {
  std::string name = folder + "/" + prefix + "XXXXXX" + suffix;
  // mkstemps writes the chosen characters into name itself and needs the suffix length to find the
  // X's before it.
  const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return errno;
  ::close(fd);
  path = name;
  return 0;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  // The kernel checks and renames in one step, so no other process can create the target in
  // between.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

std::string LocalDataFolderPath() {
  const char* data = ::getenv("XDG_DATA_HOME");
  if (IsAbsolute(data)) return WithoutTrailingSlash(data);
  std::string home;
  const char* homeVariable = ::getenv("HOME");
  if (IsAbsolute(homeVariable)) {
    home = homeVariable;
  } else {
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    // A user without an entry also returns 0, with found left null.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        IsAbsolute(found->pw_dir))
      home = found->pw_dir;
  }
  if (home.empty()) return std::string();
  home = WithoutTrailingSlash(home);
  // A home of "/" gives "/.local/share" rather than a path with a double slash.
  return (home == "/" ? std::string() : home) + "/.local/share";
}

}  // namespace platform
