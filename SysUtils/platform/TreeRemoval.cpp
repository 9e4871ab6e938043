#include "SysUtils/TreeRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "SysUtils/Paths.h"

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The names in the open folder (the descriptor stays open and usable).
std::vector<std::string> EntryNames(int folderFd) {
  std::vector<std::string> names;
  const int listFd = ::dup(folderFd);
  if (listFd < 0) return names;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return names;
  }
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

class Walker {
 public:
  explicit Walker(LTreeRemovalObserver& observer) : observer_(observer) {}

  void Fail(int code, const std::string& path) {
    ok_ = false;
    observer_.OnFailure(code, FromOsPath(path));
  }

  // Deletes every non-folder entry below the open folder at path.
  void RemoveFiles(int folderFd, const std::string& path, dev_t device) {
    for (const std::string& name : EntryNames(folderFd)) {
      const std::string child = path + "/" + name;
      struct stat info{};
      if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      if (S_ISDIR(info.st_mode)) {
        if (info.st_dev != device) {
          Fail(EXDEV, child);
          continue;
        }
        const int childFd = ::openat(folderFd, name.c_str(), kFolderFlags);
        if (childFd < 0) {
          Fail(errno, child);
          continue;
        }
        RemoveFiles(childFd, child, device);
        ::close(childFd);
        continue;
      }
      if (!observer_.BeforeDelete(FromOsPath(child))) {
        Fail(EPERM, child);
        continue;
      }
      if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) Fail(errno, child);
    }
  }

  // Removes the sub-folders of the open folder, deepest first; stops at the first failure.
  bool RemoveFolders(int folderFd, const std::string& path, dev_t device) {
    for (const std::string& name : EntryNames(folderFd)) {
      struct stat info{};
      if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) continue;
      const std::string child = path + "/" + name;
      if (info.st_dev != device) {
        Fail(EXDEV, child);
        return false;
      }
      const int childFd = ::openat(folderFd, name.c_str(), kFolderFlags);
      if (childFd < 0) {
        Fail(errno, child);
        return false;
      }
      const bool emptied = RemoveFolders(childFd, child, device);
      ::close(childFd);
      if (!emptied) return false;
      if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        Fail(errno, child);
        return false;
      }
    }
    return true;
  }

  bool ok() const { return ok_; }

 private:
  LTreeRemovalObserver& observer_;
  bool ok_ = true;
};

// Opens the folder at path (not a link) and gives its device.
int OpenRoot(const std::string& path, dev_t& device) {
  const int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return -1;
  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return -1;
  }
  device = info.st_dev;
  return fd;
}

}  // namespace

LPathFacts GetPathFacts(const WideString& path) {
  LPathFacts facts;
  const std::string os = WithoutTrailingSlash(ToOsPath(path));
  struct stat info{};
  if (os.empty() || ::lstat(os.c_str(), &info) != 0) return facts;
  facts.exists = true;
  facts.isLink = S_ISLNK(info.st_mode);
  facts.isFolder = S_ISDIR(info.st_mode);
  if (facts.isFolder) {
    struct stat parent{};
    const std::string parentPath = os == "/" ? os : os + "/..";
    facts.isMountPoint = os == "/" || (::stat(parentPath.c_str(), &parent) == 0 &&
                                       (parent.st_dev != info.st_dev || parent.st_ino == info.st_ino));
  }
  return facts;
}

namespace {

// Opens the tree's root folder and runs the walk on it; a root that cannot be opened (missing, a
// link, not a folder) is a failure told to the observer.
template <typename Walk>
bool WalkTree(const WideString& folder, LTreeRemovalObserver& observer, Walk walk) {
  const std::string root = WithoutTrailingSlash(ToOsPath(folder));
  Walker walker(observer);
  dev_t device = 0;
  const int fd = OpenRoot(root, device);
  if (fd < 0) {
    walker.Fail(errno, root);
    return false;
  }
  const bool done = walk(walker, fd, root, device);
  ::close(fd);
  return done;
}

}  // namespace

bool RemoveTreeFiles(const WideString& folder, LTreeRemovalObserver& observer) {
  return WalkTree(folder, observer, [](Walker& walker, int fd, const std::string& root, dev_t device) {
    walker.RemoveFiles(fd, root, device);
    return walker.ok();
  });
}

bool RemoveEmptySubFolders(const WideString& folder, LTreeRemovalObserver& observer) {
  return WalkTree(folder, observer, [](Walker& walker, int fd, const std::string& root, dev_t device) {
    return walker.RemoveFolders(fd, root, device);
  });
}

int RemoveEmptyFolder(const WideString& folder) {
  const std::string path = WithoutTrailingSlash(ToOsPath(folder));
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

int RemoveFileEntry(const WideString& path) {
  const std::string os = WithoutTrailingSlash(ToOsPath(path));
  struct stat info{};
  if (::lstat(os.c_str(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  return ::unlink(os.c_str()) == 0 ? 0 : errno;
}
