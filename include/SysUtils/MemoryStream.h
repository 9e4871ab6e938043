// LMemoryStream: a growable in-memory byte stream. Its allocation grows in multiples of a growth
// step (delta) so that many small writes reallocate rarely. Sizes are 64-bit throughout: content
// of 4 GiB and more is held as long as memory allows.
#pragma once

#include <cstdint>
#include <string_view>

#include "SysUtils/Stream.h"
#include "SysUtils/Strings.h"

class LMemoryStream : public LStream {
 public:
  explicit LMemoryStream(uint32_t delta = 8192);
  ~LMemoryStream() override;
  LMemoryStream(const LMemoryStream&) = delete;
  LMemoryStream& operator=(const LMemoryStream&) = delete;

  uint64_t GetPosition() override { return position_; }
  // Positions beyond the end stop at the end.
  void SetPosition(uint64_t position) override;
  uint64_t GetSize() override { return size_; }
  // Grows or shrinks the content; the allocation follows (see SetDelta). A position beyond the
  // new end moves to it.
  void SetSize(uint64_t size) override;
  uint64_t CopyFrom(LStream& source, uint64_t count) override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  // origin 0 and 1 as in LStream; any other origin counts from the end. Clamped to 0..size.
  uint64_t Seek(int64_t offset, int32_t origin) override;
  int32_t StreamType() override { return kMemoryStreamType; }

  // Empties the content (position 0).
  virtual void Clear();
  // The whole file lands at the position (a missing file empties the stream).
  virtual void LoadFromFile(const WideString& path);
  // Reads what the source holds after its position into this stream at this stream's position;
  // this stream's position does not move.
  virtual void LoadFromStream(LStream& source);
  // The bytes from the position to the end become the file's content. The file is replaced in
  // one step: an interrupted save leaves the previous file as it was.
  virtual void SaveToFile(const WideString& path);
  // Writes the bytes from the position to the end into the destination at its position; this
  // stream's position does not move.
  virtual void SaveToStream(LStream& destination);
  // First byte of the content (null while nothing is allocated) and the byte at the position.
  virtual uint8_t* Memory() { return buffer_; }
  virtual uint8_t* PositionPointer() { return Memory() + position_; }

  // Allocation of n bytes (rounded up to the growth step); throws when memory runs out.
  void SetCapacity(uint64_t capacity);
  uint64_t Capacity() const { return capacity_; }
  uint32_t Delta() const { return delta_; }
  // Sets the growth step; from then on shrinking the size keeps the allocation.
  void SetDelta(uint32_t delta);
  // Clears this stream and takes over the other's content, position and growth step; the other
  // is left empty.
  void MoveFrom(LMemoryStream& other);

  // Convenience writers: each writes at the position, advances past what it wrote, writes
  // nothing for empty input and grows the stream only when the bytes do not fit after the
  // position. They return the bytes written.
  using LStream::Write;
  uint64_t Write(const AnsiString& text) { return WriteBytes(text.data(), text.size()); }
  uint64_t Write(const WideString& text);  // UTF-16 little-endian units, no terminator
  uint64_t Write(const char* text);        // bytes up to the NUL
  uint64_t WriteLineBreakW();              // 0D 00 0A 00
  template <class... Args>
  uint64_t WriteFormat(std::string_view format, const Args&... args) {
    AnsiString text;
    text.Format(format, args...);
    return Write(text);
  }
  // The text converted to the code page (length -1: up to and including the terminator); the
  // size becomes exactly position + converted length, dropping anything after it.
  uint64_t WriteText(const char16_t* text, int32_t length, uint32_t codePage);
  uint64_t WriteUtf8(const char16_t* text, int32_t length) { return WriteText(text, length, 65001); }

 protected:
  uint64_t WriteBytes(const void* data, size_t count);
  // Reads up to count bytes from the source into the content at position at; returns the count.
  uint64_t ReadInto(LStream& source, uint64_t at, uint64_t count);
  // Position stored without clamping, for derived streams that keep their own size.
  void StorePosition(uint64_t position) { position_ = position; }

 private:
  uint64_t position_ = 0;
  uint8_t* buffer_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
  uint32_t delta_;
  bool keepCapacity_ = false;
};
