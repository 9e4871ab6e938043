// Test helpers of the device monitor's tests: files and folders written and listed by hand, and
// shell commands.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "SysUtils/Strings.h"

namespace device_test {

// The path as the system's wide text.
inline WideString Wide(const std::filesystem::path& path) {
  WideString w;
  w.AssignUtf8(path.string().c_str(), -1);
  return w;
}

// True when the command exits with 0.
inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Writes the bytes to path, creating its folders.
inline void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The file's bytes; empty when it cannot be read.
inline std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names of the folder's entries.
inline std::set<std::string> Names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace device_test
