/*
 * Opens or creates a named POSIX shared-memory object and maps all of it for reading and writing.
 * Both entry points fill the caller's SharedBlock through MapWhole and, on failure, release what
 * they acquired. The block passed in should hold nothing, because its descriptor is overwritten.
 */
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

int MapWhole(SharedBlock& block, int& step) {
  struct stat st;
  step = 1;
  if (::fstat(block.fd, &st) != 0) return errno;
  // An object that another process has created but not yet sized has length 0 and ends here.
  if (st.st_size <= 0) return EINVAL;
  void* view = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, block.fd, 0);
  if (view == MAP_FAILED) return errno;
  block.view = static_cast<uint8_t*>(view);
  block.length = static_cast<size_t>(st.st_size);
  return 0;
}

// The error comes by value, so it was read from errno before munmap and close can change it.
int Fail(SharedBlock& block, int error) {
  CloseSharedBlock(block);
  return error;
}

}  // namespace

std::string SharedBlockName(const std::string& utf8Name) {
  std::string name = "/";
  // Escaping "%" as well keeps names apart: "a/b" becomes "/a%2Fb", while "a%2Fb" becomes
  // "/a%252Fb".
  for (const char c : utf8Name) {
    switch (c) {
      case '%': name += "%25"; break;
      case '/': name += "%2F"; break;
      case '\\': name += "%5C"; break;
      default: name += c;
    }
  }
  return name;
}

int OpenSharedBlock(const std::string& utf8Name, SharedBlock& block, int& step) {
  step = 0;
  block.fd = ::shm_open(SharedBlockName(utf8Name).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (block.fd < 0) return errno;
  const int error = MapWhole(block, step);
  return error ? Fail(block, error) : 0;
}

int CreateSharedBlock(const std::string& utf8Name, size_t length, SharedBlock& block, int& step) {
  step = 0;
  block.fd = ::shm_open(SharedBlockName(utf8Name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (block.fd < 0) return errno;
  struct stat st;
  if (::fstat(block.fd, &st) != 0) return Fail(block, errno);
  // Never shrunk: another process may have the block mapped, and shrinking would fault it.
  if (static_cast<uint64_t>(st.st_size) < length && ::ftruncate(block.fd, static_cast<off_t>(length)) != 0)
    return Fail(block, errno);
  // Step becomes 1 only inside MapWhole, so a failed sizing above still reports 0.
  const int error = MapWhole(block, step);
  return error ? Fail(block, error) : 0;
}

void CloseSharedBlock(SharedBlock& block) {
  if (block.view) ::munmap(block.view, block.length);
  if (block.fd >= 0) ::close(block.fd);
  block = SharedBlock{};
}

void RemoveSharedBlock(const std::string& utf8Name) { ::shm_unlink(SharedBlockName(utf8Name).c_str()); }

}  // namespace platform
