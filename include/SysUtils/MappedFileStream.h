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
