/*
 * Reads regular files by offset, and builds a download in a temporary file next to its target. A
 * failed open shows only as a descriptor of -1, so callers check IsOpen before they read or write.
 * Output goes through Write as often as needed and then Commit, whose rename puts the finished
 * file in place; otherwise the destructor unlinks the temporary file and the target stays as it
 * was.
 */
#include "LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tarnwell {

InputFile::InputFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
    size_ = static_cast<uint64_t>(info.st_size);
  } else if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t InputFile::ReadAt(uint64_t offset, char* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    // pread may return fewer bytes than asked, so the loop goes on until the count is met or the
    // file ends.
    const ssize_t n = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

OutputFile::OutputFile(const std::string& path) : target_(path) {
  // mkostemp overwrites the X's in place, so it needs a writable, terminated copy of the name.
  std::vector<char> name(path.begin(), path.end());
  const std::string suffix = ".XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return;
  temporary_ = name.data();  // private (0600) like every new download
  // A file that is replaced keeps the permissions its owner gave it.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) ::fchmod(fd_, existing.st_mode & 07777);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool OutputFile::Write(const char* data, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd_, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::Commit() {
  if (fd_ < 0) return false;
  const bool ok = ::fsync(fd_) == 0 && ::close(fd_) == 0;
  fd_ = -1;
  if (!ok || ::rename(temporary_.c_str(), target_.c_str()) != 0) return false;
  // An empty name keeps the destructor from unlinking.
  temporary_.clear();
  return true;
}

}  // namespace tarnwell
