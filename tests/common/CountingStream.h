// Test helper: a stream that keeps none of the bytes written to it, only its position, its size
// and the last byte, so that objects of any size can be received without memory.
#pragma once

#include <algorithm>
#include <cstdint>

#include "SysUtils/Stream.h"

class CountingStream : public LStream {
 public:
  uint64_t GetPosition() override { return position_; }
  void SetPosition(uint64_t position) override { position_ = position; }
  uint64_t GetSize() override { return size_; }
  void SetSize(uint64_t size) override { size_ = size; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* buffer, uint32_t count) override {
    if (count) last_ = static_cast<const char*>(buffer)[count - 1];
    position_ += count;
    written_ += count;
    size_ = std::max(size_, position_);
    return count;
  }
  uint64_t Seek(int64_t offset, int32_t) override { return position_ = static_cast<uint64_t>(offset); }
  int32_t StreamType() override { return kFileStreamType; }
  char Last() const { return last_; }
  // Every byte written, also those a later SetSize cut off again.
  uint64_t Written() const { return written_; }

 private:
  uint64_t position_ = 0;
  uint64_t size_ = 0;
  char last_ = 0;
  uint64_t written_ = 0;
};
