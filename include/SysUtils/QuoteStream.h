// LQuoteStream: the memory-stream interface over a block someone else allocated. The block never
// grows and is never written past: writes and loads are cut at its end. It is freed (array
// delete) by the stream only when the stream was told it owns it.
#pragma once

#include <cstdint>

#include "SysUtils/MemoryStream.h"

class LQuoteStream : public LMemoryStream {
 public:
  // memory: the block of size bytes (a null block counts as empty); ownsMemory: the block came
  // from new uint8_t[] (or new char[]) and the stream deletes it.
  LQuoteStream(void* memory, uint64_t size, bool ownsMemory);
  ~LQuoteStream() override;

  uint64_t GetSize() override { return quotedSize_; }
  // The block's size never changes.
  void SetSize(uint64_t size) override {}
  uint8_t* Memory() override { return quotedMemory_; }
  // Zeroes the block; position 0.
  void Clear() override;
  using LMemoryStream::Write;
  // Writes what fits between the position and the end of the block.
  uint32_t Write(const void* buffer, uint32_t count) override;
  // Reads from the source into the block at the position, as much as fits; the position does
  // not move. Returns the bytes read.
  uint64_t CopyFrom(LStream& source, uint64_t count) override;

 private:
  uint64_t quotedSize_;
  uint8_t* quotedMemory_;
  bool ownsMemory_;
};
