// Test helper: files the converters cannot read, as a clinic meets them: a file the user has no
// right to read (a share with per-user rights), a FIFO, a link to /dev/zero.
#pragma once

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestFiles.h"

namespace device_test {

enum class Unreadable { kNoPermission, kFifo, kDeviceLink };

inline const char* NameOf(Unreadable kind) {
  switch (kind) {
    case Unreadable::kNoPermission:
      return "no permission";
    case Unreadable::kFifo:
      return "FIFO";
    case Unreadable::kDeviceLink:
      return "link to /dev/zero";
  }
  return "";
}

// Makes the file at path unreadable in the kind's way. A permission fault holds against root only
// on a thread WithoutFileRights.
inline bool MakeUnreadable(const std::filesystem::path& path, Unreadable kind) {
  switch (kind) {
    case Unreadable::kNoPermission:
      return ::chmod(path.c_str(), 0) == 0;
    case Unreadable::kFifo:
      std::filesystem::remove(path);
      return ::mkfifo(path.c_str(), 0644) == 0;
    case Unreadable::kDeviceLink:
      std::filesystem::remove(path);
      return ::symlink("/dev/zero", path.c_str()) == 0;
  }
  return false;
}

// The fault repaired: a readable file with the bytes.
inline void MakeReadable(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::remove(path);
  Write(path, bytes);
}

// While it lives, the calling thread (only it: capabilities are per thread) reads files as a user
// who is not root: the rights to read past a file's permissions are out of its effective set.
class WithoutFileRights {
 public:
  WithoutFileRights() { Set(false); }
  ~WithoutFileRights() { Set(true); }
  WithoutFileRights(const WithoutFileRights&) = delete;
  WithoutFileRights& operator=(const WithoutFileRights&) = delete;

 private:
  static void Set(bool effective) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    constexpr unsigned kRights = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective = effective ? (data[0].effective | (kRights & data[0].permitted)) : (data[0].effective & ~kRights);
    ::syscall(SYS_capset, &header, data);
  }
};

}  // namespace device_test
