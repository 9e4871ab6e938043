// Test helper: a fresh folder under the system's temporary folder, removed with its content.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "SysUtils/Strings.h"

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    // A new folder every time: a folder left by an earlier process of the same id (one that was
    // killed before it could clean up) is never reused.
    std::random_device random;
    do {
      path_ = std::filesystem::temp_directory_path() /
              ("su_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)) + "_" +
               std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path Path(const std::string& name) const { return path_ / name; }
  // The path as the system's wide text.
  WideString Wide(const std::string& name) const {
    WideString w;
    w.AssignUtf8(Path(name).string().c_str(), -1);
    if (!w.empty() && w.back() == u'\0') w.pop_back();
    return w;
  }
  const std::filesystem::path& Root() const { return path_; }

  static std::string ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::filesystem::path path_;
};
