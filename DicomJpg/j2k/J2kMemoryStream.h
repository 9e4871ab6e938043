// OpenJPEG streams over memory: a source reading one fragment, a target writing into a buffer of
// fixed capacity. A write past the capacity stores what fits and fails, and the target remembers
// that it overflowed, so the reported length never exceeds the bytes stored.
#pragma once

#include <openjpeg.h>

#include <cstdint>
#include <memory>

namespace j2k {

struct StreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;

struct MemoryCursor {
  uint8_t* data = nullptr;
  uint64_t capacity = 0;  // bytes that may be read (source) or written (target)
  uint64_t position = 0;
  uint64_t written = 0;  // high-water mark of a target
  bool overflowed = false;
};

// The cursor must outlive the stream.
StreamPtr CreateSourceStream(MemoryCursor& cursor);
StreamPtr CreateTargetStream(MemoryCursor& cursor);

}  // namespace j2k
