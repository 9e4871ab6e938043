#include "platform/LockFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::string LockFileFolder() {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return runtime;
  return "/tmp";
}

int OpenLockFile(const std::string& path, int& fd) {
  // O_NONBLOCK keeps a planted FIFO from blocking the open; the type is checked below.
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  fd = ::open(path.c_str(), flags | O_RDWR | O_CREAT, 0600);
  // A lock file another user created can still be locked through a read-only descriptor.
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), flags | O_RDONLY);
  if (fd < 0) return errno;
  struct stat st;
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = EINVAL;
  if (error != 0) {
    ::close(fd);
    fd = -1;
    return error;
  }
  return 0;
}

int TryLockFileExclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
}

int LockFileExclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

void CloseLockFile(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace platform
