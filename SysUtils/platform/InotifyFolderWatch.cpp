// The folder watch on Linux: one inotify watch per folder of the tree, kept in step with folders
// that are created, moved in, renamed or removed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "SysUtils/FolderWatch.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR |
                                IN_EXCL_UNLINK;

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

bool IsPrefixFolder(const std::string& folder, const std::string& path) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

class InotifyFolderWatch : public LFolderChangeSource {
 public:
  InotifyFolderWatch(int fd, std::string root) : fd_(fd), root_(std::move(root)) {}
  ~InotifyFolderWatch() override { ::close(fd_); }

  // What AddTree appends to names.
  enum class Report {
    Nothing,
    Everything,     // the names of everything found (also below a folder that got no watch)
    UnknownFolders  // everything below a folder that was not watched under its name before
  };

  // Watches the folder at relative path rel and every folder below it, appending names as report
  // says. False when the folder itself got no watch; a full watch table is remembered
  // (LimitReached).
  bool AddTree(const std::string& rel, Report report, std::vector<std::string>& names) {
    const std::string absolute = rel.empty() ? root_ : root_ + "/" + rel;
    const int wd = ::inotify_add_watch(fd_, absolute.c_str(), kWatchMask);
    if (wd < 0) {
      if (errno == ENOSPC) limitReached_ = true;
      if (rel.empty() || errno != ENOSPC) return false;
    } else {
      if (rel.empty()) rootWd_ = wd;
      const auto known = folders_.find(wd);
      // A folder made, moved in or renamed while changes were lost: its files may keep old times,
      // so only its whole content says what is new.
      if (report == Report::UnknownFolders && (known == folders_.end() || known->second != rel))
        report = Report::Everything;
      folders_[wd] = rel;
    }
    DIR* dir = ::opendir(absolute.c_str());
    if (dir == nullptr) return true;
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = Join(rel, name);
      struct stat info{};
      if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (report == Report::Everything) names.push_back(child);
      if (S_ISDIR(info.st_mode)) AddTree(child, report, names);
    }
    ::closedir(dir);
    return wd >= 0;
  }

  // True once a folder could not be watched because the system's watch limit was reached.
  bool LimitReached() const { return limitReached_; }

  bool NextBatch(std::vector<WideString>& out, int32_t timeoutMs, WideString& errorText) override {
    pollfd waitFor{fd_, POLLIN, 0};
    const int ready = ::poll(&waitFor, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) return true;
      errorText = FromOsPath(std::strerror(errno));
      return false;
    }
    if (ready == 0) return true;
    std::vector<std::string> names;
    std::map<uint32_t, std::string> movedAway;  // cookie -> folder renamed away, until its new name comes
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t count = ::read(fd_, buffer, sizeof buffer);
      if (count < 0) {
        if (errno == EAGAIN || errno == EINTR) break;
        errorText = FromOsPath(std::strerror(errno));
        return false;
      }
      if (count == 0) break;
      for (ssize_t offset = 0; offset < count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (!Handle(*event, names, movedAway)) {
          errorText = u"the watched folder is gone";
          return false;
        }
      }
    }
    // Folders renamed to somewhere outside the tree are no longer watched.
    for (const auto& [cookie, folder] : movedAway) Forget(folder);
    if (overflowed_) {
      // The system dropped changes, folders made meanwhile included: those are watched now and
      // their content reported. Which other items changed is the caller's to find; reporting the
      // whole tree would hand every file already taken over again.
      overflowed_ = false;
      Log(2, u"InotifyFolderWatch", u"the change queue overflowed; changes since the last batch are looked for: " + FromOsPath(root_));
      AddTree("", Report::UnknownFolders, names);
      errorText = kChangesLost;
    }
    for (const std::string& name : names) out.push_back(FromOsPath(name));
    if (limitReached_) {
      // What was found is reported; later changes below the unwatched folder would be missed.
      errorText = kWatchLimitReached;
      return false;
    }
    return true;
  }

 private:
  bool Handle(const inotify_event& event, std::vector<std::string>& names, std::map<uint32_t, std::string>& movedAway) {
    if (event.mask & IN_Q_OVERFLOW) {
      overflowed_ = true;
      return true;
    }
    if (event.wd == rootWd_ && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) return false;
    const auto folder = folders_.find(event.wd);
    if (folder == folders_.end()) return true;
    if (event.mask & IN_IGNORED) {
      folders_.erase(folder);
      return true;
    }
    if (event.len == 0 || event.name[0] == '\0') return true;
    const std::string name = Join(folder->second, event.name);
    if (event.mask & IN_ISDIR) {
      if (event.mask & IN_MOVED_FROM) {
        movedAway[event.cookie] = name;
      } else if (event.mask & IN_MOVED_TO) {
        const auto renamed = movedAway.find(event.cookie);
        if (renamed != movedAway.end()) {
          Rename(renamed->second, name);
          movedAway.erase(renamed);
          // Software that writes a folder under a temporary name and renames it when complete:
          // its files are news under the new name.
          AddTree(name, Report::Everything, names);
        } else {
          AddTree(name, Report::Everything, names);
        }
      } else if (event.mask & IN_CREATE) {
        AddTree(name, Report::Everything, names);
      } else if ((event.mask & IN_ATTRIB) && !Watched(name)) {
        // A folder that could not be watched (no right to read it) whose rights changed: watched
        // now if it can be, and all it holds is news, as for a folder moved in.
        AddTree(name, Report::Everything, names);
      }
    }
    names.push_back(name);
    return true;
  }

  bool Watched(const std::string& folder) const {
    for (const auto& [wd, path] : folders_)
      if (path == folder) return true;
    return false;
  }

  void Rename(const std::string& from, const std::string& to) {
    for (auto& [wd, path] : folders_)
      if (IsPrefixFolder(from, path)) path = to + path.substr(from.size());
  }

  void Forget(const std::string& folder) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (IsPrefixFolder(folder, it->second)) {
        ::inotify_rm_watch(fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  int fd_;
  int rootWd_ = -1;
  bool limitReached_ = false;
  bool overflowed_ = false;
  std::string root_;
  std::map<int, std::string> folders_;  // watch -> folder relative to the root ("" for the root)
};

}  // namespace

LItemKind ItemKindOf(const WideString& path) {
  struct stat info{};
  if (path.empty() || ::lstat(ToOsPath(path).c_str(), &info) != 0) return LItemKind::Missing;
  return S_ISDIR(info.st_mode) ? LItemKind::Folder : LItemKind::File;
}

std::unique_ptr<LFolderChangeSource> OpenFolderWatch(const WideString& folder, WideString& errorText) {
  std::string root = ToOsPath(folder);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  struct stat info{};
  if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    const int code = errno;
    errorText = FromOsPath(std::strerror(::stat(root.c_str(), &info) == 0 ? ENOTDIR : code));
    return nullptr;
  }
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    errorText = FromOsPath(std::strerror(errno));
    return nullptr;
  }
  auto watch = std::make_unique<InotifyFolderWatch>(fd, root);
  std::vector<std::string> ignored;
  if (!watch->AddTree("", InotifyFolderWatch::Report::Nothing, ignored)) {
    errorText = errno == ENOSPC ? WideString(kWatchLimitReached) : FromOsPath(std::strerror(errno));
    return nullptr;
  }
  if (watch->LimitReached()) {
    errorText = kWatchLimitReached;
    return nullptr;
  }
  return watch;
}
