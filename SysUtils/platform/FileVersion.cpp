#include "SysUtils/FileVersion.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "SysUtils/Paths.h"

LFileVersion FileVersionOf(const WideString& path) {
  struct stat info {};
  if (::lstat(ToOsPath(path).c_str(), &info) != 0) return {};
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), static_cast<int64_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

bool RemoveFileVersion(const WideString& path, const LFileVersion& version) {
  const std::string os = ToOsPath(path);
  // The file is first moved aside in one step: whatever version stood there is then out of the
  // writer's way, and is looked at without a newer one slipping in between look and removal.
  const std::string aside = os + ".~removing";
  if (::rename(os.c_str(), aside.c_str()) != 0) return errno == ENOENT;
  struct stat info {};
  const bool same = ::lstat(aside.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_dev) == version.device &&
                    static_cast<uint64_t>(info.st_ino) == version.inode;
  if (same) {
    ::unlink(aside.c_str());
    return true;
  }
  // A newer version: back in place, unless a still newer one was written meanwhile (which then
  // stands for the same item and wins).
  if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, os.c_str(), RENAME_NOREPLACE) != 0) ::unlink(aside.c_str());
  return true;
}
