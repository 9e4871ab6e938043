/*
 * Maps whole files for reading and lets their resident pages go early. MapFileForReading fills a
 * MappedView, which the caller later hands to UnmapFile. In between, ReleaseMappedPages may be
 * called repeatedly, since the mapping itself stays valid.
 */
#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int MapFileForReading(const std::string& path, MappedView& view) {
  // Resets without unmapping: a view that still holds a mapping must go through UnmapFile first.
  view = MappedView{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (st.st_size > 0) {
    // mmap refuses a length of 0, so an empty file skips this and succeeds with a null view.
    void* mapped = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      error = errno;
    } else {
      view.view = static_cast<uint8_t*>(mapped);
      view.length = static_cast<size_t>(st.st_size);
    }
  }
  ::close(fd);
  return error;
}

void UnmapFile(MappedView& view) {
  if (view.view) ::munmap(view.view, view.length);
  view = MappedView{};
}

void ReleaseMappedPages(const MappedView& view, uint64_t offset, uint64_t count) {
  if (!view.view || offset >= view.length) return;
  if (count > view.length - offset) count = view.length - offset;
  const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(view.view) + offset;
  // With 4096-byte pages, start 5000 and count 10000 give first 8192 and end 12288: one page.
  const uint64_t first = (start + page - 1) / page * page;
  const uint64_t end = (start + count) / page * page;
  // Only whole pages: a page the range shares with its neighbours may still be read.
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace platform
