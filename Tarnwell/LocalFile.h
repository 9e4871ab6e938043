// Local files of the transfers: reading a file by offset, and writing a download to a temporary
// file that replaces the target only when the download is complete.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwell {

class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Size() const { return size_; }
  // The count read (short only at the end), or -1.
  int64_t ReadAt(uint64_t offset, char* buffer, size_t count);

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  bool Write(const char* data, size_t count);
  bool Commit();

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace tarnwell
