/*
 * Supplies the behaviour common to streams, built on their basic read, write, size and position
 * calls. The helpers in stream_util split 64-bit transfers into calls that a 32-bit count can hold
 * and stop at the first short one. CopyFrom prepares the target's size and lets CopyPieces move
 * the bytes, directly from memory or through a staging buffer.
 */
#include "SysUtils/Stream.h"

#include <algorithm>
#include <stdexcept>

#include "SysUtils/MemoryStream.h"

namespace {

// A copy from a stream that is not in memory holds at most this many bytes at a time.
constexpr uint64_t kCopyPiece = 30720000;

}  // namespace

namespace stream_util {

uint64_t Remaining(LStream& stream) {
  const uint64_t size = stream.GetSize();
  const uint64_t position = stream.GetPosition();
  // A position beyond the end gives 0 instead of wrapping to a huge number.
  return size > position ? size - position : 0;
}

uint64_t ReadAll(LStream& stream, void* buffer, uint64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count - done, kMaxCall));
    const uint32_t got = stream.Read(out + done, piece);
    done += std::min(got, piece);
    if (got < piece) break;
  }
  return done;
}

uint64_t WriteAll(LStream& stream, const void* buffer, uint64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count - done, kMaxCall));
    const uint32_t put = stream.Write(in + done, piece);
    // The result is capped because a Write may return more than it was given: LQueueStream::Write
    // returns its whole queue length.
    done += std::min(put, piece);
    if (put < piece) break;
  }
  return done;
}

}  // namespace stream_util

// A count of 0 rewinds the source and copies all of it. The target is enlarged before the first
// write and cut back if fewer bytes came: from size and position 20, a count of 50 grows it to 70,
// and 30 written bytes leave 50.
uint64_t LStream::CopyFrom(LStream& source, uint64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  count = std::min(count, stream_util::Remaining(source));
  if (count == 0) return 0;
  const uint64_t position = GetPosition();
  const uint64_t oldSize = GetSize();
  if (oldSize < position + count) SetSize(position + count);
  const uint64_t written = CopyPieces(source, count);
  // What a short source did not deliver leaves no gap at the end of this stream.
  if (written < count && oldSize < position + count) SetSize(std::max(oldSize, position + written));
  return written;
}

uint64_t LStream::CopyPieces(LStream& source, uint64_t count) {
  // A memory source is written straight from its buffer, so its position stays put, whereas the
  // staged path below reads and thereby moves the source.
  if (source.StreamType() == kMemoryStreamType) {
    if (auto* memory = dynamic_cast<LMemoryStream*>(&source))
      return stream_util::WriteAll(*this, memory->PositionPointer(), count);
  }

  LMemoryStream piece(8192);
  piece.SetSize(std::min(count, kCopyPiece));
  uint64_t written = 0;
  while (written < count) {
    // 80,000,000 bytes go as two pieces of 30,720,000 and one of 18,560,000.
    const uint64_t want = std::min(count - written, kCopyPiece);
    const uint64_t got = stream_util::ReadAll(source, piece.Memory(), want);
    const uint64_t put = stream_util::WriteAll(*this, piece.Memory(), got);
    written += put;
    // A source that delivers less than its size promised ends the copy: only bytes that were
    // really read are written.
    if (got < want || put < got) break;
  }
  return written;
}

// An unknown origin leaves the position alone. A sum that overflows is pinned to 0 or INT64_MAX,
// and a negative target becomes 0.
uint64_t LStream::Seek(int64_t offset, int32_t origin) {
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(GetPosition()); break;
    case 2: base = static_cast<int64_t>(GetSize()); break;
    default: return GetPosition();
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
  SetPosition(target < 0 ? 0 : static_cast<uint64_t>(target));
  return GetPosition();
}

// A short read is returned as it is; only a count larger than requested throws. WriteBuffer is
// stricter and demands the exact count.
uint32_t LStream::ReadBuffer(void* buffer, uint32_t count) {
  const uint32_t got = Read(buffer, count);
  if (got > count) throw std::runtime_error("Read out the flow of data errors!");
  return got;
}

void LStream::WriteBuffer(const void* buffer, uint32_t count) {
  if (Write(buffer, count) != count) throw std::runtime_error("To write flow data error!");
}
