// Test helper: a small disk of its own (tmpfs) mounted over a folder, which the test fills up or
// makes read-only and then frees again, as a clinic's shared folder on a full or write-protected
// share. Mounting needs root: Mounted() says whether it was.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

class SmallDisk {
 public:
  explicit SmallDisk(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=8m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }

  // Writes a ballast file until the disk has no byte left.
  void Fill() {
    std::ofstream ballast(Ballast(), std::ios::binary);
    const std::string block(64 * 1024, '\0');
    while (ballast.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    // What is left is smaller than a block: taken byte by byte.
    ballast.clear();
    while (ballast.put('\0') && ballast.flush()) {
    }
  }
  void Free() {
    std::error_code ec;
    std::filesystem::remove(Ballast(), ec);
  }
  void ReadOnly(bool readOnly) {
    ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), "size=8m");
  }
  // The ballast's name, which a test leaves out of what arrived.
  static constexpr const char* kBallast = ".ballast";

 private:
  std::filesystem::path Ballast() const { return folder_ / kBallast; }

  std::filesystem::path folder_;
  bool mounted_ = false;
};
