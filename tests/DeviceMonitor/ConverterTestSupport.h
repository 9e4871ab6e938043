// Shared by the image converters' tests: the fixture script, its tools and reading their output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SysUtils/Strings.h"

namespace converter_test {

inline std::string Script() { return std::string(TEST_SOURCE_DIR) + "/tests/DeviceMonitor/converter_images.py"; }

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The command's standard output; empty when it could not run.
inline std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

inline bool Succeeds(const std::string& command) { return std::system(command.c_str()) == 0; }

// Debian's Python with Pillow, numpy and pydicom.
inline bool HavePython() { return Succeeds("/usr/bin/python3 -c 'import PIL, numpy, pydicom' 2>/dev/null"); }
inline bool HaveDcmtk() { return Succeeds("command -v dcmdump >/dev/null && command -v dcmdjpeg >/dev/null"); }

inline std::string Python(const std::string& arguments) { return Output("/usr/bin/python3 " + Quote(Script()) + " " + arguments); }

inline WideString Wide(const std::filesystem::path& path) {
  WideString w;
  w.AssignUtf8(path.string().c_str(), -1);
  return w;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The value of "key" in one JSON line of the dicom command (strings and lists as raw JSON text,
// strings without their quotes); empty when absent.
inline std::string JsonField(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\": ";
  size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  if (line[at] == '"') {
    const size_t end = line.find('"', at + 1);
    return line.substr(at + 1, end - at - 1);
  }
  const char close = line[at] == '[' ? ']' : ',';
  size_t end = line.find(close, at);
  if (end == std::string::npos) end = line.find('}', at);
  return line.substr(at, end - at + (close == ']' ? 1 : 0));
}

}  // namespace converter_test
