#include "platform/ProcessIdentity.h"

#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

// Asked each time: a number cached per thread would be wrong in a child after fork.
uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

bool IsOnReadOnlyFileSystem(const std::string& folder) {
  struct statvfs info;
  if (folder.empty() || ::statvfs(folder.c_str(), &info) != 0) return false;
  return (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace platform
