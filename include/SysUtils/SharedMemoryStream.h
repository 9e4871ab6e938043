// LSharedMemoryStream: a stream over a named shared-memory block that two processes open by name.
// The block starts with a 20-byte header both sides read and write:
//
//   offset 0   4 bytes, unsigned little-endian: size, the stream's size
//   offset 4   12 bytes, not used
//   offset 16  4 bytes, unsigned little-endian: position, shared by everyone who has it open
//   offset 20  the data
//
// A creating object (the constructor with a size) makes the block 20 bytes longer than the size
// it announces, so the data area holds exactly that size. Sizes and positions read from the
// header are never trusted beyond the mapping: the size is cut to the data area this process has
// mapped, the position to the size. Nothing serialises the two processes: they take turns by
// their own protocol. A stream object belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SysUtils/Stream.h"
#include "SysUtils/Strings.h"

class LSharedMemoryStream : public LStream {
 public:
  static constexpr uint32_t kHeaderSize = 20;

  // Opens the existing block of that name and maps it whole. Throws std::runtime_error
  // "OpenFileMapping() failed with error (code)message:name" or "MapViewOfFile() failed ...".
  explicit LSharedMemoryStream(const WideString& name);
  // Creates the block (or opens it when it exists) for size bytes of data and becomes its owner:
  // see Create.
  LSharedMemoryStream(const WideString& name, uint32_t size);
  // Unmaps and closes; an owner also removes the name (mappings others hold stay valid).
  ~LSharedMemoryStream() override;
  LSharedMemoryStream(const LSharedMemoryStream&) = delete;
  LSharedMemoryStream& operator=(const LSharedMemoryStream&) = delete;

  // Creates (or opens) the named block with room for size data bytes, maps it, writes size and
  // position 0 into the header; this object becomes the owner. Throws std::runtime_error
  // "CreateFileMapping() failed with error (code)message:name" or "MapViewOfFile() failed ...".
  void Create(const WideString& name, uint32_t size);

  uint64_t GetSize() override;
  uint64_t GetPosition() override;
  // Writes the position into the header; beyond the size it stops at the size.
  void SetPosition(uint64_t position) override;
  // Owner only: a new block of that size under the same name (the content is not carried over);
  // otherwise nothing.
  void SetSize(uint64_t size) override;
  // Read and Write stay within the size (the block never grows) and move the shared position.
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  int32_t StreamType() override { return kSharedMemoryStreamType; }
  // The data area.
  virtual uint8_t* Memory() { return data_; }

 private:
  struct Header {
    uint64_t size = 0;      // cut to the mapped data area
    uint64_t position = 0;  // cut to size
  };
  Header ReadHeader() const;
  void Close();
  uint32_t HeaderWord(size_t offset) const;
  void SetHeaderWord(size_t offset, uint32_t value);

  WideString name_;
  uint8_t* view_ = nullptr;  // the whole mapping; the header at its start
  uint8_t* data_ = nullptr;
  size_t viewLength_ = 0;
  int mapping_ = -1;
  bool owner_ = false;
};
