// The library's memory streams: an own growable buffer, or a window over the caller's bytes that is
// never copied and never grows.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

namespace tarnwell {

class MemoryStream {
 public:
  MemoryStream() = default;
  MemoryStream(void* data, size_t size)
      : quoted_(static_cast<unsigned char*>(data)), size_(size), capacity_(size), quote_(true) {}

  unsigned char* Data() { return quoted_ ? quoted_ : own_.data(); }
  size_t Size() const { return size_; }
  bool IsQuote() const { return quote_; }
  // A quoted window can only shrink or return to its original size.
  bool SetSize(size_t size) {
    if (IsQuote()) {
      if (size > capacity_) return false;
    } else {
      own_.resize(size);
    }
    size_ = size;
    return true;
  }
  // Writes at the offset, growing an own stream; false when a quoted window is too small.
  bool Write(size_t offset, const void* data, size_t count) {
    if (offset + count > size_ && !SetSize(offset + count)) return false;
    if (count) std::memcpy(Data() + offset, data, count);
    return true;
  }

 private:
  std::vector<unsigned char> own_;
  unsigned char* quoted_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool quote_ = false;
};

}  // namespace tarnwell
