#include "SysUtils/TreeRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Where a folder lies: its file system, the mount it belongs to, and whether it is a mount's root.
struct FolderPlace {
  dev_t device = 0;
  uint64_t mountId = 0;  // 0 when the system does not tell
  bool mountRoot = false;
};

// The place of the folder open at fd, or of name below it (not following a link).
bool PlaceOf(int fd, const char* name, FolderPlace& place) {
  struct statx info{};
  const int flags = (*name ? 0 : AT_EMPTY_PATH) | AT_SYMLINK_NOFOLLOW;
  if (::statx(fd, name, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &info) != 0) return false;
  place.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  place.mountId = (info.stx_mask & STATX_MNT_ID) ? info.stx_mnt_id : 0;
  place.mountRoot = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return true;
}

// A folder that is another mount than the tree's: a file system of its own, or a bind mount, which
// shows any folder of the same file system (one outside the tree too) under the tree.
bool IsOtherMount(const FolderPlace& folder, const FolderPlace& tree) {
  return folder.mountRoot || folder.device != tree.device ||
         (folder.mountId != 0 && tree.mountId != 0 && folder.mountId != tree.mountId);
}

class Walker {
 public:
  explicit Walker(LTreeRemovalObserver& observer) : observer_(observer) {}

  void Fail(int code, const std::string& path) {
    ok_ = false;
    observer_.OnFailure(code, FromOsPath(path));
  }

  // Deletes every non-folder entry below the open folder at path.
  void RemoveFiles(int folderFd, const std::string& path, const FolderPlace& tree) {
    for (const std::string& name : EntryNames(folderFd)) {
      const std::string child = path + "/" + name;
      struct stat info{};
      if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      if (S_ISDIR(info.st_mode)) {
        const int childFd = OpenInsideTree(folderFd, name, child, tree);
        if (childFd < 0) continue;
        RemoveFiles(childFd, child, tree);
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
  bool RemoveFolders(int folderFd, const std::string& path, const FolderPlace& tree) {
    for (const std::string& name : EntryNames(folderFd)) {
      struct stat info{};
      if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) continue;
      const std::string child = path + "/" + name;
      const int childFd = OpenInsideTree(folderFd, name, child, tree);
      if (childFd < 0) return false;
      const bool emptied = RemoveFolders(childFd, child, tree);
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
  // Opens the sub-folder name, or fails (told to the observer) when it cannot be opened or is
  // another mount. Its place is read from the open descriptor: what is checked is what is entered.
  int OpenInsideTree(int folderFd, const std::string& name, const std::string& child, const FolderPlace& tree) {
    const int childFd = ::openat(folderFd, name.c_str(), kFolderFlags);
    if (childFd < 0) {
      Fail(errno, child);
      return -1;
    }
    FolderPlace place;
    if (!PlaceOf(childFd, "", place) || IsOtherMount(place, tree)) {
      ::close(childFd);
      Fail(EXDEV, child);
      return -1;
    }
    return childFd;
  }

  LTreeRemovalObserver& observer_;
  bool ok_ = true;
};

// Opens the folder at path (not a link) and gives its place.
int OpenRoot(const std::string& path, FolderPlace& place) {
  const int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return -1;
  if (!PlaceOf(fd, "", place)) {
    ::close(fd);
    return -1;
  }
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
    // A bind mount keeps the device of its file system: its root is told by the mount itself.
    FolderPlace place, parent;
    const std::string parentPath = os == "/" ? os : os + "/..";
    struct stat parentInfo{};
    facts.isMountPoint = os == "/" || !PlaceOf(AT_FDCWD, os.c_str(), place) ||
                         !PlaceOf(AT_FDCWD, parentPath.c_str(), parent) || IsOtherMount(place, parent) ||
                         (::stat(parentPath.c_str(), &parentInfo) == 0 && parentInfo.st_ino == info.st_ino &&
                          parentInfo.st_dev == info.st_dev);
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
  FolderPlace place;
  const int fd = OpenRoot(root, place);
  if (fd < 0) {
    walker.Fail(errno, root);
    return false;
  }
  const bool done = walk(walker, fd, root, place);
  ::close(fd);
  return done;
}

}  // namespace

bool RemoveTreeFiles(const WideString& folder, LTreeRemovalObserver& observer) {
  return WalkTree(folder, observer, [](Walker& walker, int fd, const std::string& root, const FolderPlace& place) {
    walker.RemoveFiles(fd, root, place);
    return walker.ok();
  });
}

bool RemoveEmptySubFolders(const WideString& folder, LTreeRemovalObserver& observer) {
  return WalkTree(folder, observer, [](Walker& walker, int fd, const std::string& root, const FolderPlace& place) {
    return walker.RemoveFolders(fd, root, place);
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
