/*
 * Wraps one file descriptor with open, read, write, seek and mode calls that return false on
 * failure and leave the errno value in error_. A file from Open uses the kernel's file offset. A
 * file from CreateNew is tracked: position_ and length_ live in the object, and transfers name
 * their offset through pread and pwrite. Close ends tracking, and each opening method calls it
 * first, so one object can be reused. The free functions at the end rename and remove files and
 * produce random hex text.
 */
#include "platform/PosixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>

#include "SysUtils/FileStream.h"
#include "platform/OsFiles.h"
#include "platform/RandomBytes.h"

namespace platform {

PosixFile::~PosixFile() { Close(); }

// Must run right after the failing call, before anything else can change errno. It returns false
// so that callers can end with "return Fail()".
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
  // A reader opens without waiting: a FIFO would block the open until a writer comes, and is
  // refused below with every other entry that is not a regular file (a device reads without end).
  const bool reader = (flags & O_ACCMODE) == O_RDONLY && !(flags & O_CREAT);
  if (reader) flags |= O_NONBLOCK;
  notRegular_ = false;
  do fd_ = ::open(path.c_str(), flags, mode);
  while (fd_ < 0 && errno == EINTR);
  struct stat st;
  if (fd_ < 0) {
    Fail();
    // A socket cannot be opened at all, nor a folder for writing: said as what it is, not as a
    // missing device or a file another program holds.
    notRegular_ = (reader || error_ == EISDIR) && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    return false;
  }
  // Files opened for writing or creation skip the type check; only a plain reader insists on a
  // regular file.
  if (!reader) return true;
  if (::fstat(fd_, &st) != 0) return CloseFailed(errno);
  if (!S_ISREG(st.st_mode)) {
    notRegular_ = true;
    return CloseFailed(EINVAL);
  }
  // O_NONBLOCK was wanted for the open alone, so it is taken off again and the other status flags
  // are kept.
  const int status = ::fcntl(fd_, F_GETFL);
  if (status < 0 || ::fcntl(fd_, F_SETFL, status & ~O_NONBLOCK) != 0) return CloseFailed(errno);
  return true;
}

bool PosixFile::CloseFailed(int error) {
  // Close can itself fail and overwrite error_, so the original cause is stored after it.
  Close();
  error_ = error;
  return false;
}

bool PosixFile::CreateNew(const std::string& path, unsigned mode) {
  Close();
  // O_EXCL makes the open fail with EEXIST when the name is taken, so success means a new, empty
  // file, and position and length can start at 0.
  do fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return Fail();
  tracked_ = true;
  position_ = length_ = 0;
  return true;
}

// The file starts with newMode, or with the folder's default when that is 0. A readable regular
// file at copyModeOf then passes on its own mode: 0644 becomes 0600 in a private folder and stays
// 0644 elsewhere. The umask does not touch this second step, and a missing copyModeOf file is no
// error.
bool PosixFile::CreateNew(const std::string& path, const std::string& copyModeOf, unsigned newMode) {
  const mode_t mode = NewFileMode(path);
  if (!CreateNew(path, newMode != 0 ? static_cast<mode_t>(newMode) : mode)) return false;
  struct stat st;
  // An older file in a private folder loses the access it gave others when it is rewritten.
  const mode_t kept = (mode & 077) == 0 ? 07700 : 07777;
  // A file its owner may not read is one still being written (LNewFile): its mode is not the one
  // it keeps.
  if (!copyModeOf.empty() && ::stat(copyModeOf.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR) != 0)
    ::fchmod(fd_, st.st_mode & kept);
  return true;
}

// Accepts whatever kind of entry opens, but a symbolic link as the last component fails.
bool PosixFile::OpenToHold(const std::string& path) {
  Close();
  do fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0 || Fail();
}

bool PosixFile::Close() {
  if (fd_ < 0) return true;
  // fd_ is cleared before the close, so a second Close or the destructor cannot close a number the
  // system has since given to another file.
  const int fd = fd_;
  fd_ = -1;
  tracked_ = false;
  // The descriptor is gone after close even when it reports an error (EINTR included).
  return ::close(fd) == 0 || Fail();
}

// Loops until count bytes have arrived or the file ends, so true with got below count means end of
// file. After an error got still tells how much was read, but a tracked position has not moved.
bool PosixFile::Read(void* buffer, size_t count, size_t& got) {
  got = 0;
  // EBADF is put into errno first because Fail takes its value from there.
  if (fd_ < 0) return errno = EBADF, Fail();
  auto* out = static_cast<char*>(buffer);
  while (got < count) {
    const ssize_t n = tracked_ ? ::pread(fd_, out + got, count - got, static_cast<off_t>(position_ + got))
                               : ::read(fd_, out + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (tracked_) position_ += got;
  return true;
}

bool PosixFile::Write(const void* buffer, size_t count) {
  if (fd_ < 0) return errno = EBADF, Fail();
  const auto* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = tracked_ ? ::pwrite(fd_, in + done, count - done, static_cast<off_t>(position_ + done))
                               : ::write(fd_, in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The bytes written before the error are in the file, so position and length must include
      // them.
      if (tracked_) Advance(done);
      return Fail();
    }
    done += static_cast<size_t>(n);
  }
  if (tracked_) Advance(done);
  return true;
}

// With length 100, writing 20 bytes at 10 leaves the length at 100; writing them at 90 makes it
// 110.
void PosixFile::Advance(size_t written) {
  position_ += written;
  length_ = std::max(length_, position_);
}

// whence 0 counts from the start, 1 from the current position and other values from the end. For a
// tracked file at 100, offset -30 with whence 1 gives 70, while -130 is refused with EINVAL and
// the position stays. Seeking past the end does not change length_; a later write does.
bool PosixFile::Seek(int64_t offset, int whence, uint64_t& position) {
  if (fd_ < 0) return errno = EBADF, Fail();
  if (tracked_) {
    const int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(position_) : static_cast<int64_t>(length_);
    if (base + offset < 0) return errno = EINVAL, Fail();
    position_ = static_cast<uint64_t>(base + offset);
    position = position_;
    return true;
  }
  const int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), how);
  if (at < 0) return Fail();
  position = static_cast<uint64_t>(at);
  return true;
}

bool PosixFile::Length(uint64_t& length) {
  if (fd_ < 0) return errno = EBADF, Fail();
  if (tracked_) {
    length = length_;
    return true;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail();
  length = static_cast<uint64_t>(st.st_size);
  return true;
}

bool PosixFile::SetLength(uint64_t length) {
  if (fd_ < 0) return errno = EBADF, Fail();
  // A larger value would not fit off_t in the cast below.
  if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return errno = EFBIG, Fail();
  int rc;
  do rc = ::ftruncate(fd_, static_cast<off_t>(length));
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail();
  // The position is left alone, so after shrinking it may lie beyond the new end.
  length_ = length;
  return true;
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

// error is written only on failure; an existing target is replaced in one step.
bool RenameReplace(const std::string& from, const std::string& to, int& error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  error = errno;
  return false;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// Each round draws 8 random bytes, enough for 16 digits, and drops what is not needed: 20 digits
// take two rounds and use 4 digits of the second. The low half of a byte comes first, so 0xA3
// gives "3a". Throws when no random bytes can be had.
std::string RandomHex(size_t digits) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  while (out.size() < digits) {
    unsigned char bytes[8];
    if (const int error = FillRandom(bytes, sizeof(bytes)); error != 0)
      throw std::system_error(error, std::generic_category(), "getrandom");
    for (size_t i = 0; i < 2 * sizeof(bytes) && out.size() < digits; ++i)
      out.push_back(kHex[(bytes[i / 2] >> (4 * (i & 1))) & 15]);
  }
  return out;
}

}  // namespace platform
