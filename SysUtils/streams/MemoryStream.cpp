/*
 * Keeps a growable byte buffer from the C allocator and offers it as a stream. The content size
 * and the allocated capacity are tracked apart: SetSize decides whether the allocation must
 * change, SetCapacity changes it, and the position is held at or below the size. Writes and copies
 * enlarge the size first and then fill the bytes. Loading and saving work from the current
 * positions of both streams, not from their starts.
 */
#include "SysUtils/MemoryStream.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "SysUtils/AtomicFile.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"

static_assert(std::endian::native == std::endian::little, "wide text is written as little-endian units");

LMemoryStream::LMemoryStream(uint32_t delta) : delta_(delta) {}

LMemoryStream::~LMemoryStream() { std::free(buffer_); }

void LMemoryStream::SetPosition(uint64_t position) { position_ = std::min(position, GetSize()); }

void LMemoryStream::SetCapacity(uint64_t capacity) {
  // Capacities are rounded up to a multiple of delta_: with 8192, a request for 10000 becomes
  // 16384. A request equal to the current size is exempt, so the buffer can be trimmed to exactly
  // its content.
  if (delta_ != 0 && capacity != 0 && capacity != size_) {
    const uint64_t rest = capacity % delta_;
    if (rest != 0) {
      if (capacity > UINT64_MAX - (delta_ - rest)) throw std::runtime_error(GetLastErrorText(ENOMEM));
      capacity += delta_ - rest;
    }
  }
  if (capacity == capacity_) return;
  if (capacity == 0) {
    std::free(buffer_);
    buffer_ = nullptr;
  } else {
    // The C allocator refuses blocks above PTRDIFF_MAX.
    if (capacity > static_cast<uint64_t>(PTRDIFF_MAX)) throw std::runtime_error(GetLastErrorText(ENOMEM));
    // On failure realloc leaves the old block valid, so buffer_ is replaced only after the check
    // and still matches capacity_ when this throws.
    void* grown = std::realloc(buffer_, static_cast<size_t>(capacity));
    if (!grown) throw std::runtime_error(GetLastErrorText(ENOMEM));
    buffer_ = static_cast<uint8_t*>(grown);
  }
  capacity_ = capacity;
  // An allocation cut below the content cuts the content with it.
  if (size_ > capacity_) size_ = capacity_;
  if (position_ > size_) position_ = size_;
}

void LMemoryStream::SetSize(uint64_t size) {
  // Without keepCapacity_ each size change goes through SetCapacity, and size 0 frees the buffer.
  // After SetDelta a size that fits the present allocation leaves it alone.
  if (!(keepCapacity_ && size <= capacity_)) SetCapacity(size);
  size_ = size;
  if (position_ > size_) position_ = size_;
}

void LMemoryStream::SetDelta(uint32_t delta) {
  delta_ = delta;
  keepCapacity_ = true;
}

uint32_t LMemoryStream::Read(void* buffer, uint32_t count) {
  const uint64_t size = GetSize();
  if (position_ >= size || count == 0) return 0;
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, size - position_));
  std::memmove(buffer, Memory() + position_, n);
  position_ += n;
  return n;
}

uint32_t LMemoryStream::Write(const void* buffer, uint32_t count) {
  if (count == 0) return 0;
  const auto* source = static_cast<const uint8_t*>(buffer);
  // Bytes of this stream written to another place in it survive the reallocation.
  const bool inside = buffer_ && !std::less<const uint8_t*>()(source, buffer_) && std::less<const uint8_t*>()(source, buffer_ + capacity_);
  // realloc may move the block, which would leave source dangling; the offset lets it be found
  // again in the new one.
  const uint64_t offset = inside ? static_cast<uint64_t>(source - buffer_) : 0;
  if (position_ + count > size_) SetSize(position_ + count);
  if (inside) source = buffer_ + offset;
  std::memmove(buffer_ + position_, source, count);
  position_ += count;
  return count;
}

// Origin 0 counts from the start, 1 from the position and any other value from the end. An
// overflowing sum is pinned to the nearest limit and the result is then cut to the content: from
// position 40, an offset of -50 lands on 0.
uint64_t LMemoryStream::Seek(int64_t offset, int32_t origin) {
  int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(position_) : static_cast<int64_t>(GetSize());
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
  SetPosition(target < 0 ? 0 : static_cast<uint64_t>(target));
  return position_;
}

// Fills memory from offset at without storing a position, so callers set it themselves. The range
// must already lie inside the memory; a short read ends the loop and the return value tells how
// much arrived.
uint64_t LMemoryStream::ReadInto(LStream& source, uint64_t at, uint64_t count) {
  uint64_t done = 0;
  while (done < count) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count - done, stream_util::kMaxCall));
    // Memory() is asked each time: the source may be this stream.
    const uint32_t got = std::min(source.Read(Memory() + at + done, piece), piece);
    done += got;
    if (got < piece) break;
  }
  return done;
}

// A count of 0 means the whole source, which is rewound first; otherwise copying starts at the
// source's position. The stream ends up positioned behind the copied bytes.
uint64_t LMemoryStream::CopyFrom(LStream& source, uint64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  count = std::min(count, stream_util::Remaining(source));
  if (count == 0) return 0;
  const uint64_t at = position_;
  const uint64_t oldSize = GetSize();
  if (oldSize < at + count) SetSize(at + count);
  count = std::min(count, stream_util::Remaining(*this));
  const uint64_t got = ReadInto(source, at, count);
  // A source that delivered less than its size promised leaves no unread gap in the content.
  if (got < count && GetSize() > std::max(oldSize, at + got)) SetSize(std::max(oldSize, at + got));
  position_ = at + got;
  return got;
}

void LMemoryStream::Clear() {
  SetSize(0);
  position_ = 0;
}

// Takes the rest of the source and overwrites from the current position without clearing first.
// Unlike CopyFrom, it leaves the position at the start of the loaded bytes, ready for reading
// them.
void LMemoryStream::LoadFromStream(LStream& source) {
  uint64_t n = stream_util::Remaining(source);
  if (n == 0) return;
  const uint64_t at = position_;
  const uint64_t oldSize = GetSize();
  if (oldSize - at < n) {
    SetSize(at + n);
    position_ = at;
  }
  // A stream that cannot grow (a quote stream) takes only what fits.
  n = std::min(n, GetSize() - at);
  const uint64_t got = ReadInto(source, at, n);
  if (got < n && GetSize() > std::max(oldSize, at + got)) SetSize(std::max(oldSize, at + got));
  position_ = at;
}

// Saves from the current position to the end and leaves that position where it is; rewind first to
// save everything.
void LMemoryStream::SaveToStream(LStream& destination) {
  const uint64_t size = GetSize();
  if (position_ >= size) return;
  const uint64_t n = size - position_;
  const uint64_t at = destination.GetPosition();
  // The destination is enlarged once, ahead of the write. Its position is set again because
  // changing the size may have moved it.
  if (destination.GetSize() < at + n) {
    destination.SetSize(at + n);
    destination.SetPosition(at);
  }
  stream_util::WriteAll(destination, PositionPointer(), n);
}

// A missing file is no error: it empties the stream.
void LMemoryStream::LoadFromFile(const WideString& path) {
  if (!FileExists(path)) {
    Clear();
    return;
  }
  LFileStream file(path, CFile::modeRead | CFile::shareDenyNone);
  LoadFromStream(file);
}

// Commit comes last, so an exception during the save leaves it uncalled.
void LMemoryStream::SaveToFile(const WideString& path) {
  LAtomicFile file(path);
  SaveToStream(file.Stream());
  file.Commit();
}

void LMemoryStream::MoveFrom(LMemoryStream& other) {
  if (&other == this) return;
  Clear();
  // Clear keeps the allocation when keepCapacity_ is set, so it is freed here before the pointer
  // is replaced; otherwise buffer_ is already null and free does nothing.
  std::free(buffer_);
  position_ = other.position_;
  buffer_ = other.buffer_;
  size_ = other.size_;
  capacity_ = other.capacity_;
  delta_ = other.delta_;
  // The other stream must let go of the buffer, or both destructors would free it.
  other.position_ = 0;
  other.buffer_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

uint64_t LMemoryStream::WriteBytes(const void* data, size_t count) {
  if (count == 0) return 0;
  return stream_util::WriteAll(*this, data, count);
}

uint64_t LMemoryStream::Write(const WideString& text) { return WriteBytes(text.data(), text.size() * sizeof(char16_t)); }

uint64_t LMemoryStream::Write(const char* text) { return text ? WriteBytes(text, std::strlen(text)) : 0; }

uint64_t LMemoryStream::WriteLineBreakW() {
  static const uint8_t kCrLf[] = {0x0D, 0x00, 0x0A, 0x00};
  return WriteBytes(kCrLf, sizeof kCrLf);
}

uint64_t LMemoryStream::WriteText(const char16_t* text, int32_t length, uint32_t codePage) {
  if (!text || length == 0) return 0;
  // A negative length means zero-terminated text, and the terminator is encoded too: "ab" gives
  // three units. A positive length is taken as given.
  const std::u16string_view units = length < 0 ? std::u16string_view(text, std::char_traits<char16_t>::length(text) + 1)
                                               : std::u16string_view(text, static_cast<size_t>(length));
  std::string bytes;
  // An unknown code page leaves the stream as it was.
  if (!codepage::Encode(codePage, units, bytes)) return 0;
  // This sets the end of the content right behind the encoded text, so older bytes beyond it are
  // cut off.
  SetSize(position_ + bytes.size());
  return WriteBytes(bytes.data(), bytes.size());
}
