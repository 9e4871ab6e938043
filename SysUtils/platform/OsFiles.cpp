/*
 * Answers questions about paths, creates folders, replaces files and locates the running program
 * and module through POSIX and Linux calls. Functions that change the file system return 0 or an
 * errno value; the path tests return false on failure and the text lookups an empty string.
 * ReplaceFileContents combines NewFileMode with ProcessUmask to give its temporary file the
 * permissions an ordinary open would have given a new one.
 */
#include "platform/OsFiles.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>

namespace platform {

bool EntryExists(const std::string& path) {
  struct stat st;
  // lstat does not follow a link, so a dangling one still counts as an entry; the stat used by the
  // type tests below would fail on it.
  return ::lstat(path.c_str(), &st) == 0;
}

bool HasWildcard(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return path.find_first_of("*?", nameStart) != std::string::npos;
}

bool WildcardMatches(const std::string& pattern) {
  const size_t slash = pattern.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : pattern.substr(0, slash));
  const std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (::strcmp(entry->d_name, ".") == 0 || ::strcmp(entry->d_name, "..") == 0) continue;
    // FNM_NOESCAPE makes a backslash an ordinary character. Without FNM_PERIOD a leading "*" also
    // matches names that begin with a dot.
    if (::fnmatch(name.c_str(), entry->d_name, FNM_NOESCAPE) == 0) return true;
  }
  return false;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsOwnerUnreadableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR) == 0;
}

int MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

int MakeFolderPrivate(const std::string& path) { return ::chmod(path.c_str(), 0700) == 0 ? 0 : errno; }

// A folder of mode 0700 has no bits under 077 and gives 0600; one of mode 0755 gives 0666, as does
// a folder that cannot be examined.
unsigned NewFileMode(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && (st.st_mode & 077) == 0 ? 0600 : 0666;
}

unsigned ProcessUmask() {
  static const unsigned mask = [] {
    // "Umask:\t0022" in the process's status (Linux 4.7 and later).
    std::ifstream status("/proc/self/status");
    std::string line;
    // The number starts after the six characters of "Umask:"; strtoul skips the tab and reads
    // octal. Without such a line the usual mask is returned.
    while (std::getline(status, line))
      if (line.rfind("Umask:", 0) == 0) return static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    constexpr unsigned kUsualMask = 022;
    return kUsualMask;
  }();
  return mask;
}

int ReplaceFileContents(const std::string& path, const std::string& bytes) {
  std::string temp = path + ".XXXXXX";
  // mkstemp fills in the X characters in place, so temp afterwards holds the real name that rename
  // and unlink need. Being beside the target keeps the rename within one folder.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno;
  size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked; the loop goes on from done.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // mkstemp creates the file 0600; give it the usual permissions of a created file.
  ::fchmod(fd, NewFileMode(path) & ~ProcessUmask());
  if (::close(fd) != 0 && error == 0) error = errno;
  // Reached with no error only after every byte was written and the close succeeded; after an
  // earlier failure the target keeps its old contents.
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temp.c_str());
  return error;
}

std::string ProgramFilePath() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

namespace {
// An object of this module: dladdr of its address names the file it was loaded from.
const int g_moduleAnchor = 0;
}  // namespace

std::string ThisModuleFilePath() {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(&g_moduleAnchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return std::string();
  // The main program has no name of its own in the loader's list (dladdr would give argv[0]).
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') return std::string();
  if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') return std::string();
  // The loader keeps the name it was given (possibly relative); make it absolute.
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) == nullptr) return std::string();
  return resolved;
}

std::string ErrorMessage(int code) {
  // One C locale for the process: messages stay English whatever the environment says.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (cLocale == static_cast<locale_t>(0)) return std::string();
  const char* text = ::strerror_l(code, cLocale);
  return text ? text : std::string();
}

}  // namespace platform
