// LStream: the byte-stream interface every block of raw data in the system travels through, with
// 64-bit position and size. Derived streams keep this virtual interface as it stands: the queue,
// pipeline, fragment and shared-memory streams build on it.
#pragma once

#include <cstdint>

// Values of LStream::StreamType.
enum LStreamType : int32_t {
  kFileStreamType = 0,
  kMemoryStreamType = 1,  // also the quote stream
  kFragmentStreamType = 2,
  kSharedMemoryStreamType = 3,
  kQueueStreamType = 4,
  kPipelineStreamType = 5,
};

class LStream {
 public:
  virtual ~LStream() = default;

  virtual uint64_t GetPosition() = 0;
  virtual void SetPosition(uint64_t position) = 0;
  virtual uint64_t GetSize() = 0;
  virtual void SetSize(uint64_t size) = 0;
  // Copies count bytes (0: the whole source from its start) from the source's position to this
  // stream's position; returns the bytes written.
  virtual uint64_t CopyFrom(LStream& source, uint64_t count);
  // Read and write at the position and advance it; they return the bytes moved.
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t count) = 0;
  // origin 0: from the start, 1: from the position, 2: from the end; other origins change
  // nothing. A result before the start stops at 0. Returns the new position.
  virtual uint64_t Seek(int64_t offset, int32_t origin);
  virtual int32_t StreamType() = 0;

  // Read that throws only when the stream reports more bytes than asked for (a short read at the
  // end is normal). Returns the bytes read.
  uint32_t ReadBuffer(void* buffer, uint32_t count);
  // Write that throws unless every byte was written.
  void WriteBuffer(const void* buffer, uint32_t count);

 protected:
  LStream() = default;
  LStream(const LStream&) = default;
  LStream& operator=(const LStream&) = default;

 private:
  uint64_t CopyPieces(LStream& source, uint64_t count);
};

namespace stream_util {

// Largest count a single Read or Write call takes; longer transfers go in pieces of this size.
inline constexpr uint32_t kMaxCall = 0x80000000u;

// The bytes from the position to the end (0 when the position is past the end).
uint64_t Remaining(LStream& stream);

// Read/Write of 64-bit counts in pieces; ReadAll stops early at the end of the content.
uint64_t ReadAll(LStream& stream, void* buffer, uint64_t count);
uint64_t WriteAll(LStream& stream, const void* buffer, uint64_t count);

}  // namespace stream_util
