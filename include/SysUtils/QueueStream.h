// LQueueStream: a first-in first-out byte queue in a growable ring. Socket handles receive
// straight into it (GetWritePointer, then Commit) and take complete messages off its front (Read,
// ReadTo, Skip). The front of the queue is always position 0; the ring only grows, and growing
// puts the queued bytes, in order, at the start of the new ring.
#pragma once

#include <cstdint>

#include "SysUtils/MemoryStream.h"
#include "SysUtils/Stream.h"

class LQueueStream : public LStream {
 public:
  // The step by which the ring grows, and its first size.
  static constexpr uint32_t kRingStep = 0xFFFFF;

  // byteOrder (1234 or 4321) is kept for the owner; the queue itself does not use it. ringStep
  // (at least 1) replaces kRingStep as first size and growth step.
  explicit LQueueStream(int32_t byteOrder = 1234, uint32_t ringStep = kRingStep);
  ~LQueueStream() override;
  LQueueStream(const LQueueStream&) = delete;
  LQueueStream& operator=(const LQueueStream&) = delete;

  // The number of queued bytes.
  uint64_t GetSize() override { return count_; }
  uint64_t GetPosition() override { return 0; }
  // Discards count bytes from the front (Skip).
  void SetPosition(uint64_t count) override { Skip(count); }
  // Grows the ring to size bytes when it is smaller; never shrinks, never changes the content.
  void SetSize(uint64_t size) override;
  // Writes the source's bytes after its position (count 0: the whole source from its start;
  // a larger count is cut to what the source holds). Returns what Write returns.
  uint64_t CopyFrom(LStream& source, uint64_t count) override;
  // Takes count bytes off the front. Throws std::out_of_range "Attempting to read beyond end of
  // buffer", consuming nothing, when fewer are queued. Returns count.
  uint32_t Read(void* buffer, uint32_t count) override;
  // Appends the bytes, growing the ring in steps of kRingStep until they fit. Returns the new
  // number of queued bytes (its low 32 bits), not the count written.
  uint32_t Write(const void* buffer, uint32_t count) override;
  // origin 0 and 1: Skip(offset); any other origin: Skip(size + offset). Returns 0.
  uint64_t Seek(int64_t offset, int32_t origin) override;
  int32_t StreamType() override { return kQueueStreamType; }

  // Drops count bytes from the front; throws as Read does when fewer are queued.
  void Skip(uint64_t count);
  // Room for receiving directly into the ring: grows the ring by one step when the free room is
  // smaller than count, then cuts count to the contiguous room after the queued bytes. Nothing is
  // queued until Commit.
  uint8_t* GetWritePointer(uint32_t& count);
  // Queues the count bytes just written at the pointer GetWritePointer gave. Throws
  // std::out_of_range when count exceeds the free room of the ring.
  void Commit(uint32_t count);
  // Moves count bytes from the front into the destination at its position with its Write (count
  // 0: as many as the destination holds after its position); count is cut to the queued bytes.
  // Only what the destination took leaves the queue. Returns that number.
  uint64_t ReadTo(LStream& destination, uint64_t count);

  int32_t ByteOrder() const { return byteOrder_; }
  // The ring's size: queued bytes plus free room.
  uint64_t Capacity() const { return ring_->GetSize(); }

 private:
  uint64_t FreeRoom() const { return ring_->GetSize() - count_; }
  // Ring offset just after the last queued byte.
  uint64_t Tail() const;
  void CopyIn(const uint8_t* bytes, uint64_t count);

  uint64_t head_ = 0;
  uint64_t count_ = 0;
  uint32_t step_;
  int32_t byteOrder_;
  LMemoryStream* ring_;
};
