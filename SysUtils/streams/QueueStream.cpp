/*
 * Implements a first-in, first-out byte queue on a ring buffer held in an LMemoryStream. The
 * queued bytes start at head_ and run for count_ bytes, wrapping at the end of the ring; the write
 * place is derived from these two. Writing enlarges the ring when it lacks room, and reading or
 * skipping advances the head. A caller can also fill the ring directly through GetWritePointer and
 * then Commit.
 */
#include "SysUtils/QueueStream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

constexpr const char* kBeyondEnd = "Attempting to read beyond end of buffer";

}  // namespace

// A step of 0 becomes 1, since Write divides by it.
LQueueStream::LQueueStream(int32_t byteOrder, uint32_t ringStep)
    : step_(ringStep ? ringStep : 1), byteOrder_(byteOrder), ring_(new LMemoryStream(step_)) {
  try {
    ring_->SetDelta(step_);
    ring_->SetSize(step_);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the ring is freed
    // here.
    delete ring_;
    throw;
  }
}

LQueueStream::~LQueueStream() { delete ring_; }

// In a ring of 10 with head 7 and 5 bytes queued, 12 wraps to 2. A full ring gives the head
// itself, just as an empty one does, so only count_ tells them apart.
uint64_t LQueueStream::Tail() const {
  const uint64_t size = ring_->GetSize();
  const uint64_t tail = head_ + count_;
  return tail >= size ? tail - size : tail;
}

// The ring only grows. Queued bytes that wrap are laid out in one run at the start of the new
// ring, which is why head_ returns to 0.
void LQueueStream::SetSize(uint64_t size) {
  if (size <= ring_->GetSize()) return;
  if (count_ == 0) {
    ring_->SetSize(size);
    return;
  }
  auto grown = std::make_unique<LMemoryStream>(8192);
  grown->SetSize(size);
  const uint64_t ringSize = ring_->GetSize();
  const uint64_t first = std::min(count_, ringSize - head_);
  std::memcpy(grown->Memory(), ring_->Memory() + head_, first);
  std::memcpy(grown->Memory() + first, ring_->Memory(), count_ - first);
  delete ring_;
  ring_ = grown.release();
  head_ = 0;
}

void LQueueStream::Skip(uint64_t count) {
  if (count_ < count) throw std::out_of_range(kBeyondEnd);
  const uint64_t size = ring_->GetSize();
  head_ += count;
  // One subtraction is enough: head_ is below the size and count is at most the size.
  if (head_ >= size) head_ -= size;
  count_ -= count;
}

// All or nothing: asking for more than is queued throws and removes no bytes.
uint32_t LQueueStream::Read(void* buffer, uint32_t count) {
  if (count_ < count) throw std::out_of_range(kBeyondEnd);
  if (count == 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t first = std::min<uint64_t>(count, ring_->GetSize() - head_);
  std::memcpy(out, ring_->Memory() + head_, first);
  std::memcpy(out + first, ring_->Memory(), count - first);
  Skip(count);
  return count;
}

// The caller must have made sure of the room; more bytes would overwrite the front of the queue.
void LQueueStream::CopyIn(const uint8_t* bytes, uint64_t count) {
  const uint64_t tail = Tail();
  const uint64_t first = std::min(count, ring_->GetSize() - tail);
  std::memcpy(ring_->Memory() + tail, bytes, first);
  std::memcpy(ring_->Memory(), bytes + first, count - first);
  count_ += count;
}

// Returns the length of the whole queue after the write, not the number of bytes written.
uint32_t LQueueStream::Write(const void* buffer, uint32_t count) {
  if (FreeRoom() < count) {
    // One growth to the first multiple of the step that fits: the queued bytes are moved once.
    const uint64_t missing = count - FreeRoom();
    // With step 100, free room 10 and count 250, 240 bytes are missing and the ring grows by 3
    // steps.
    const uint64_t steps = (missing + step_ - 1) / step_;
    SetSize(ring_->GetSize() + steps * step_);
  }
  if (count != 0) CopyIn(static_cast<const uint8_t*>(buffer), count);
  return static_cast<uint32_t>(count_);
}

// Seeking consumes bytes and cannot go back. Origins 0 and 1 both skip offset bytes from the
// front, and a negative offset turns into a huge count that Skip refuses. With any other origin,
// 10 queued bytes and offset -4 skip 6 and keep the last 4.
uint64_t LQueueStream::Seek(int64_t offset, int32_t origin) {
  if (origin == 0 || origin == 1)
    Skip(static_cast<uint64_t>(offset));
  else
    Skip(count_ + static_cast<uint64_t>(offset));
  return 0;
}

// Lowers count to the room available in one run: with ring size 10, head 3 and 4 bytes queued, the
// tail is 7 and at most 3 bytes fit before the end. Nothing is queued until Commit.
uint8_t* LQueueStream::GetWritePointer(uint32_t& count) {
  if (FreeRoom() < count) SetSize(ring_->GetSize() + step_);
  const uint64_t size = ring_->GetSize();
  uint64_t room;
  if (count_ == size) {
    room = 0;
  } else {
    const uint64_t tail = Tail();
    room = tail < head_ ? head_ - tail : size - tail;
  }
  count = static_cast<uint32_t>(std::min<uint64_t>(count, room));
  return ring_->Memory() + Tail();
}

void LQueueStream::Commit(uint32_t count) {
  // Bytes that never fitted in the ring cannot be queued without overrunning the bytes at the front.
  if (count > FreeRoom()) throw std::out_of_range("Attempting to write beyond end of buffer");
  count_ += count;
}

// A count of 0 means as much as the destination has left between its position and its end. Bytes
// leave the queue only once the destination has accepted them.
uint64_t LQueueStream::ReadTo(LStream& destination, uint64_t count) {
  if (count == 0) count = stream_util::Remaining(destination);
  count = std::min(count, count_);
  uint64_t moved = 0;
  while (moved < count) {
    const uint64_t piece = std::min(count - moved, ring_->GetSize() - head_);
    const uint64_t put = stream_util::WriteAll(destination, ring_->Memory() + head_, piece);
    Skip(put);
    moved += put;
    if (put < piece) break;
  }
  return moved;
}

uint64_t LQueueStream::CopyFrom(LStream& source, uint64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  count = std::min(count, stream_util::Remaining(source));
  uint64_t result = count_;
  uint64_t done = 0;
  // Both the type tag and the cast must agree before the source's memory is used directly.
  const bool inMemory = source.StreamType() == kMemoryStreamType && dynamic_cast<LMemoryStream*>(&source);
  LMemoryStream staging(8192);
  while (done < count) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count - done, stream_util::kMaxCall));
    if (inMemory) {
      // Written from the source's memory; the source's position does not move.
      result = Write(static_cast<LMemoryStream&>(source).PositionPointer() + done, piece);
      done += piece;
      continue;
    }
    staging.SetSize(piece);
    const uint64_t got = stream_util::ReadAll(source, staging.Memory(), piece);
    result = Write(staging.Memory(), static_cast<uint32_t>(got));
    done += got;
    if (got < piece) break;  // only bytes really read are queued
  }
  return static_cast<uint32_t>(result);
}
