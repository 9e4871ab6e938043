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
  // size: the disk's size as tmpfs reads it ("8m").
  explicit SmallDisk(std::filesystem::path folder, std::string size = "8m")
      : folder_(std::move(folder)), options_("size=" + size) {
    std::filesystem::create_directories(folder_);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options_.c_str()) == 0;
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
    ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), options_.c_str());
  }
  // The ballast's name, which a test leaves out of what arrived.
  static constexpr const char* kBallast = ".ballast";

 private:
  std::filesystem::path Ballast() const { return folder_ / kBallast; }

  std::filesystem::path folder_;
  std::string options_;
  bool mounted_ = false;
};
