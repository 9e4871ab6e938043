// LMappedFileStream: a file read through the memory-stream interface without a copy of it in the
// process's memory. The file is mapped read-only: its pages are read on first touch, and a reader
// done with a range gives its pages back (Release), so that reading a large file once never holds
// all of it. The file must not be cut short while it is mapped (a read past its new end ends the
// process): map only files that are replaced by a rename, never rewritten in place.
// The stream never changes: writes, loads and clearing do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SysUtils/QuoteStream.h"
#include "SysUtils/Strings.h"

class LMappedFileStream : public LQuoteStream {
 public:
  // Maps the file at path (an empty file is an empty stream). Throws std::runtime_error with the
  // system's error text followed by the path.
  explicit LMappedFileStream(const WideString& path);
  ~LMappedFileStream() override;
  LMappedFileStream(const LMappedFileStream&) = delete;
  LMappedFileStream& operator=(const LMappedFileStream&) = delete;

  using LQuoteStream::Write;
  uint32_t Write(const void* buffer, uint32_t count) override { return 0; }
  uint64_t CopyFrom(LStream& source, uint64_t count) override { return 0; }
  void Clear() override {}
  void LoadFromStream(LStream& source) override {}

  // The count bytes at from (bytes of this stream) are not needed again soon: the memory of the
  // whole pages among them is given back. They are read from the file again when next touched.
  void Release(const uint8_t* from, uint64_t count);

 private:
  struct Mapping {
    uint8_t* view = nullptr;
    size_t length = 0;
  };
  explicit LMappedFileStream(Mapping mapping);
  static Mapping Map(const WideString& path);

  Mapping mapping_;
};

// Writes what is read out of a mapped stream (the stream itself, or a data set read in place from
// it) into another stream, in pieces, and gives back the mapped pages of each piece once it is
// written: a large mapped object written out never sits whole in the process's memory. Bytes from
// anywhere else go through unchanged. Everything else is the output's.
class LReleasingWriter : public LStream {
 public:
  LReleasingWriter(LStream& out, LMappedFileStream& source) : out_(out), source_(source) {}

  uint64_t GetPosition() override { return out_.GetPosition(); }
  void SetPosition(uint64_t position) override { out_.SetPosition(position); }
  uint64_t GetSize() override { return out_.GetSize(); }
  void SetSize(uint64_t size) override { out_.SetSize(size); }
  uint32_t Read(void* buffer, uint32_t count) override { return out_.Read(buffer, count); }
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint64_t Seek(int64_t offset, int32_t origin) override { return out_.Seek(offset, origin); }
  int32_t StreamType() override { return out_.StreamType(); }

 private:
  LStream& out_;
  LMappedFileStream& source_;
};
