#include "SysUtils/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "SysUtils/Paths.h"

namespace {

// Closes the descriptor on every path.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool WriteAllAt(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      return false;
    }
    data += written;
    offset += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool SyncFolderPath(const std::string& folder) {
  Descriptor dir;
  do dir.fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (dir.fd < 0 && errno == EINTR);
  return dir.fd >= 0 && ::fsync(dir.fd) == 0;
}

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

LAppendedFile::LAppendedFile(const WideString& path) : file_(ToOsPath(path)) {}

LAppendedFile::~LAppendedFile() { Close(); }

void LAppendedFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  end_ = -1;
}

bool LAppendedFile::Append(const AnsiString& text, bool flushToDevice, int& error) {
  struct stat st {};
  // A descriptor kept from an earlier append is used while its file still has a name: a file
  // removed or replaced since is opened again, so no text goes into a file nobody finds.
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || st.st_nlink == 0)) Close();
  bool created = false;
  if (fd_ < 0) {
    // Appended records (the intake journal) hold patient data: only this user may read them.
    do {
      fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0) {
        created = true;
        break;
      }
      if (errno == EEXIST) fd_ = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd_ < 0 && (errno == EINTR || errno == ENOENT));
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
      error = errno;
      Close();
      return false;
    }
  }
  const off_t length = st.st_size;
  std::string data;
  char last = '\n';
  // A file that ends where the last append here left it ends with that append's last byte: only a
  // file someone else wrote since is read back.
  if (length > 0 && length == end_)
    last = endByte_;
  else if (length > 0 && ::pread(fd_, &last, 1, length - 1) != 1)
    last = '\n';
  if (last != '\n') data = "\r\n";
  data.append(text.data(), text.size());
  const bool written = WriteAllAt(fd_, data.data(), data.size(), length) &&
                       (!flushToDevice || (::fsync(fd_) == 0 && (!created || SyncFolderPath(ParentFolder(file_)))));
  if (written) {
    if (!data.empty()) {
      end_ = length + static_cast<off_t>(data.size());
      endByte_ = data.back();
    }
    return true;
  }
  error = errno;
  // What was written of the text goes again, so no torn record stays behind.
  if (::ftruncate(fd_, length) == 0) ::fsync(fd_);
  Close();
  return false;
}

bool AppendWhole(const WideString& path, const AnsiString& text, bool flushToDevice, int& error) {
  return LAppendedFile(path).Append(text, flushToDevice, error);
}

bool SyncFolder(const WideString& folder, int& error) {
  std::string path = ToOsPath(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (SyncFolderPath(path)) return true;
  error = errno;
  return false;
}

bool SyncFileSystem(const WideString& path, int& error) {
  Descriptor any;
  do any.fd = ::open(ToOsPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  while (any.fd < 0 && errno == EINTR);
  if (any.fd >= 0 && ::syncfs(any.fd) == 0) return true;
  error = errno;
  return false;
}

bool SyncFileData(const WideString& path, int& error) {
  Descriptor file;
  do file.fd = ::open(ToOsPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  while (file.fd < 0 && errno == EINTR);
  // A file removed since (a repeat the list deleted) has nothing left to flush.
  if (file.fd < 0 && errno == ENOENT) return true;
  if (file.fd >= 0 && ::fsync(file.fd) == 0) return true;
  error = errno;
  return false;
}
