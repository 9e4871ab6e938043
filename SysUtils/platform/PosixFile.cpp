#include "platform/PosixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <random>

#include "SysUtils/FileStream.h"
#include "platform/OsFiles.h"

namespace platform {

PosixFile::~PosixFile() { Close(); }

bool PosixFile::Fail() {
  error_ = errno;
  return false;
}

bool PosixFile::Open(const std::string& path, uint32_t cfileFlags) {
  Close();
  int flags = O_CLOEXEC;
  if (cfileFlags & CFile::modeReadWrite)
    flags |= O_RDWR;
  else if (cfileFlags & CFile::modeWrite)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  if (cfileFlags & CFile::modeCreate) {
    flags |= O_CREAT;
    if (!(cfileFlags & CFile::modeNoTruncate)) flags |= O_TRUNC;
  }
  const mode_t mode = (flags & O_CREAT) ? NewFileMode(path) : 0;
  do fd_ = ::open(path.c_str(), flags, mode);
  while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0 || Fail();
}

bool PosixFile::CreateNew(const std::string& path, const std::string& copyModeOf) {
  Close();
  const mode_t mode = NewFileMode(path);
  do fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return Fail();
  struct stat st;
  // An older file in a private folder loses the access it gave others when it is rewritten.
  const mode_t kept = (mode & 077) == 0 ? 07700 : 07777;
  // A file its owner may not read is one still being written (LNewFile): its mode is not the one
  // it keeps.
  if (!copyModeOf.empty() && ::stat(copyModeOf.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR) != 0)
    ::fchmod(fd_, st.st_mode & kept);
  return true;
}

bool PosixFile::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  // The descriptor is gone after close even when it reports an error (EINTR included).
  return ::close(fd) == 0 || Fail();
}

bool PosixFile::Read(void* buffer, size_t count, size_t& got) {
  got = 0;
  if (fd_ < 0) return errno = EBADF, Fail();
  auto* out = static_cast<char*>(buffer);
  while (got < count) {
    const ssize_t n = ::read(fd_, out + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool PosixFile::Write(const void* buffer, size_t count) {
  if (fd_ < 0) return errno = EBADF, Fail();
  const auto* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool PosixFile::Seek(int64_t offset, int whence, uint64_t& position) {
  if (fd_ < 0) return errno = EBADF, Fail();
  const int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), how);
  if (at < 0) return Fail();
  position = static_cast<uint64_t>(at);
  return true;
}

bool PosixFile::Length(uint64_t& length) {
  if (fd_ < 0) return errno = EBADF, Fail();
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail();
  length = static_cast<uint64_t>(st.st_size);
  return true;
}

bool PosixFile::SetLength(uint64_t length) {
  if (fd_ < 0) return errno = EBADF, Fail();
  if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return errno = EFBIG, Fail();
  int rc;
  do rc = ::ftruncate(fd_, static_cast<off_t>(length));
  while (rc != 0 && errno == EINTR);
  return rc == 0 || Fail();
}

bool PosixFile::Sync() {
  if (fd_ < 0) return errno = EBADF, Fail();
  return ::fsync(fd_) == 0 || Fail();
}

bool PosixFile::Mode(unsigned& mode) {
  if (fd_ < 0) return errno = EBADF, Fail();
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail();
  mode = st.st_mode & 07777;
  return true;
}

bool PosixFile::SetMode(unsigned mode) {
  if (fd_ < 0) return errno = EBADF, Fail();
  return ::fchmod(fd_, static_cast<mode_t>(mode)) == 0 || Fail();
}

bool RenameReplace(const std::string& from, const std::string& to, int& error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  error = errno;
  return false;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string RandomHex(size_t digits) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device source;
  std::string out;
  while (out.size() < digits) {
    const unsigned value = source();
    for (int i = 0; i < 8 && out.size() < digits; ++i) out.push_back(kHex[(value >> (4 * i)) & 15]);
  }
  return out;
}

}  // namespace platform
