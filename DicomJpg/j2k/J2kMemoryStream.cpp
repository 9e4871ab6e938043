/*
 * Lets OpenJPEG read from and write to plain memory by giving it callbacks that work on a
 * MemoryCursor. Create registers the callbacks and passes the cursor as user data, so all of them
 * share its position. After the stream is destroyed, the caller can read the result of a target
 * from the cursor's written and overflowed fields.
 */
#include "J2kMemoryStream.h"

#include <algorithm>
#include <cstring>

namespace j2k {
namespace {

constexpr OPJ_SIZE_T kChunkSize = 64 * 1024;
constexpr OPJ_SIZE_T kFailed = static_cast<OPJ_SIZE_T>(-1);

MemoryCursor& CursorOf(void* user) { return *static_cast<MemoryCursor*>(user); }

OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T count, void* user) {
  MemoryCursor& c = CursorOf(user);
  // OpenJPEG takes -1, not 0, as the end of the stream.
  if (c.position >= c.capacity) return kFailed;
  const uint64_t n = std::min<uint64_t>(count, c.capacity - c.position);
  std::memcpy(buffer, c.data + c.position, n);
  c.position += n;
  return static_cast<OPJ_SIZE_T>(n);
}

OPJ_SIZE_T Write(void* buffer, OPJ_SIZE_T count, void* user) {
  MemoryCursor& c = CursorOf(user);
  const uint64_t room = c.position < c.capacity ? c.capacity - c.position : 0;
  const uint64_t n = std::min<uint64_t>(count, room);
  if (n) std::memcpy(c.data + c.position, buffer, n);
  c.position += n;
  // A seek may move back to rewrite earlier bytes, so written keeps the furthest end reached and
  // does not shrink with position.
  c.written = std::max(c.written, c.position);
  if (n < count) {
    c.overflowed = true;
    return kFailed;
  }
  return static_cast<OPJ_SIZE_T>(n);
}

// Moves relative to the position, backwards for a negative count. A target outside the buffer
// leaves the position alone: at 90 of 100, skipping 20 returns -1 and marks an overflow.
OPJ_OFF_T Skip(OPJ_OFF_T count, void* user) {
  MemoryCursor& c = CursorOf(user);
  const int64_t target = static_cast<int64_t>(c.position) + count;
  if (target < 0 || static_cast<uint64_t>(target) > c.capacity) {
    if (target > 0 && static_cast<uint64_t>(target) > c.capacity) c.overflowed = true;
    return -1;
  }
  c.position = static_cast<uint64_t>(target);
  return count;
}

OPJ_BOOL Seek(OPJ_OFF_T offset, void* user) {
  MemoryCursor& c = CursorOf(user);
  if (offset < 0 || static_cast<uint64_t>(offset) > c.capacity) return OPJ_FALSE;
  c.position = static_cast<uint64_t>(offset);
  return OPJ_TRUE;
}

StreamPtr Create(MemoryCursor& cursor, bool input) {
  StreamPtr stream(opj_stream_create(kChunkSize, input ? OPJ_TRUE : OPJ_FALSE));
  if (!stream) return stream;
  opj_stream_set_user_data(stream.get(), &cursor, nullptr);
  opj_stream_set_skip_function(stream.get(), Skip);
  opj_stream_set_seek_function(stream.get(), Seek);
  if (input) {
    opj_stream_set_read_function(stream.get(), Read);
    // OpenJPEG works out the bytes left in the source from this total.
    opj_stream_set_user_data_length(stream.get(), cursor.capacity);
  } else {
    opj_stream_set_write_function(stream.get(), Write);
  }
  return stream;
}

}  // namespace

StreamPtr CreateSourceStream(MemoryCursor& cursor) { return Create(cursor, true); }
StreamPtr CreateTargetStream(MemoryCursor& cursor) { return Create(cursor, false); }

}  // namespace j2k
