/*
 * Exercises a byte queue kept in a ring that grows in fixed steps. The tests write and read a
 * predictable sequence, with one counter for the bytes written and another for those read, so
 * lost, repeated or reordered bytes show up across wraps and growth. They also cover direct
 * filling through GetWritePointer followed by Commit, dropping bytes from the front, and copying
 * to and from other streams. The queue's position stays 0, as reading consumes the front.
 */
#include "SysUtils/QueueStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "SysUtils/FragmentStream.h"
#include "SysUtils/MemoryStream.h"

namespace {

// 1,048,575 bytes, the figure that the sums written as plain numbers below rely on.
constexpr uint64_t kStep = LQueueStream::kRingStep;

// Bytes whose value depends on their place in the whole sequence (period 251, prime to every
// ring size used here), so a piece out of order or repeated shows.
std::vector<uint8_t> Bytes(uint64_t from, uint64_t count) {
  std::vector<uint8_t> bytes(count);
  for (uint64_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((from + i) % 251);
  return bytes;
}

// Advances the counter so that the next call continues the sequence. Calls must share one counter
// per queue, or the expected values no longer match.
void WriteSeq(LQueueStream& queue, uint64_t& written, uint64_t count) {
  const auto bytes = Bytes(written, count);
  queue.Write(bytes.data(), static_cast<uint32_t>(count));
  written += count;
}

// A failed ASSERT leaves only this helper, with the counter unmoved; the calling test goes on.
void ExpectReadSeq(LQueueStream& queue, uint64_t& read, uint64_t count) {
  std::vector<uint8_t> got(count);
  ASSERT_EQ(queue.Read(got.data(), static_cast<uint32_t>(count)), count);
  EXPECT_TRUE(got == Bytes(read, count)) << "bytes from " << read << " out of order";
  read += count;
}

TEST(QueueStreamTest, NewRingFillsWithoutGrowthAndOneMoreByteGrowsByOneStep) {
  LQueueStream queue(4321);
  EXPECT_EQ(queue.Capacity(), kStep);
  EXPECT_EQ(queue.ByteOrder(), 4321);
  EXPECT_EQ(queue.StreamType(), 4);
  uint64_t written = 0, read = 0;
  WriteSeq(queue, written, kStep);
  EXPECT_EQ(queue.Capacity(), kStep);
  // The full ring has no spare slot, so a single byte is enough to force growth.
  WriteSeq(queue, written, 1);
  EXPECT_EQ(queue.Capacity(), 2 * kStep);
  EXPECT_EQ(queue.GetSize(), kStep + 1);
  ExpectReadSeq(queue, read, kStep + 1);
  EXPECT_EQ(queue.GetSize(), 0u);
}

TEST(QueueStreamTest, WrapFillsTheRingExactlyAndGrowthOfAWrappedRingKeepsOrder) {
  LQueueStream queue;
  uint64_t written = 0, read = 0;
  WriteSeq(queue, written, 10);
  ExpectReadSeq(queue, read, 4);
  // The 6 bytes left start at offset 4, so this write runs to the ring's end and puts its last 4
  // bytes at the front.
  WriteSeq(queue, written, 1048569);  // 6 + 1,048,569 = the whole ring, wrapping past its end
  EXPECT_EQ(queue.Capacity(), kStep);
  EXPECT_EQ(queue.GetSize(), kStep);

  // Growing a full, wrapped ring moves the bytes in order to the start of the new one.
  EXPECT_EQ(queue.Write(Bytes(written, 1000).data(), 1000), kStep + 1000) << "Write returns the new count";
  written += 1000;
  EXPECT_EQ(queue.Capacity(), 2 * kStep);
  ExpectReadSeq(queue, read, 500000);
  EXPECT_EQ(queue.GetPosition(), 0u);
  WriteSeq(queue, written, 700000);  // wraps again in the grown ring
  ExpectReadSeq(queue, read, written - read);
  EXPECT_EQ(queue.GetPosition(), 0u);
}

TEST(QueueStreamTest, AWriteLargerThanOneStepGrowsUntilItFits) {
  LQueueStream queue;
  uint64_t written = 0, read = 0;
  WriteSeq(queue, written, 100);
  WriteSeq(queue, written, 3 * kStep + 5);
  // 3 * kStep + 105 bytes are queued, 105 more than three steps hold, so a fourth is needed.
  EXPECT_EQ(queue.Capacity(), 4 * kStep);
  ExpectReadSeq(queue, read, written);
}

TEST(QueueStreamTest, ReadOrSkipBeyondTheQueuedBytesThrowsAndConsumesNothing) {
  LQueueStream queue;
  uint64_t written = 0, read = 0;
  WriteSeq(queue, written, 4);
  uint8_t buffer[5];
  // Caught by hand rather than with EXPECT_THROW, because the message is checked too.
  try {
    queue.Read(buffer, 5);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Attempting to read beyond end of buffer");
  }
  EXPECT_THROW(queue.Skip(5), std::out_of_range);
  EXPECT_THROW(queue.SetPosition(5), std::out_of_range);
  // Three refused calls have left the 4 bytes in place; a partial read or skip would show here.
  EXPECT_EQ(queue.GetSize(), 4u);
  ExpectReadSeq(queue, read, 4);
}

TEST(QueueStreamTest, SkipSeekAndSetPositionDropBytesFromTheFront) {
  struct Case {
    int64_t offset;
    int32_t origin;
    uint64_t dropped;
  };
  // Origins 0 and 1 mean the same, as the position is always 0. Origin 2 counts from the end: -2
  // with 10 bytes queued drops 8 and leaves 2.
  for (const Case& c : {Case{3, 0, 3}, Case{3, 1, 3}, Case{-2, 2, 8}, Case{0, 2, 10}}) {
    LQueueStream queue;
    uint64_t written = 0;
    WriteSeq(queue, written, 10);
    EXPECT_EQ(queue.Seek(c.offset, c.origin), 0u);
    // The expected sequence starts after the dropped bytes, so this also proves that they went
    // from the front.
    uint64_t read = c.dropped;
    ExpectReadSeq(queue, read, 10 - c.dropped);
  }
  LQueueStream queue;
  uint64_t written = 0, read = 2;
  WriteSeq(queue, written, 10);
  queue.SetPosition(2);
  ExpectReadSeq(queue, read, 8);
}

TEST(QueueStreamTest, WritePointerIsCutToTheContiguousRoomBeforeTheRingsEnd) {
  LQueueStream queue;
  uint64_t written = 0, read = 0;
  WriteSeq(queue, written, kStep - 100);  // the queued bytes end 100 bytes before the ring's end
  ExpectReadSeq(queue, read, 70000);      // enough free room at the front: no growth
  // In: the room wanted. Out: the room available at the returned pointer, which may be less, so
  // callers must use the changed value.
  uint32_t n = 65536;
  uint8_t* room = queue.GetWritePointer(n);
  EXPECT_EQ(n, 100u);
  EXPECT_EQ(queue.Capacity(), kStep);
  EXPECT_EQ(queue.GetSize(), kStep - 100 - 70000) << "nothing is queued before Commit";

  // Receiving: fill the room, commit, and continue at the start of the ring.
  std::memcpy(room, Bytes(written, n).data(), n);
  // Only now do the bytes count as queued. The write place has reached the ring's end and goes on
  // at the front, where 70,000 bytes are free, so the next request is met in full.
  queue.Commit(n);
  written += n;
  n = 65536;
  room = queue.GetWritePointer(n);
  EXPECT_EQ(n, 65536u);
  std::memcpy(room, Bytes(written, n).data(), n);
  queue.Commit(n);
  written += n;
  ExpectReadSeq(queue, read, written - read);
}

TEST(QueueStreamTest, WritePointerGrowsTheRingWhenTheFreeRoomIsTooSmall) {
  LQueueStream queue;
  uint64_t written = 0, read = 0;
  WriteSeq(queue, written, kStep - 10);
  uint32_t n = 65536;
  // Only 10 bytes are free in total, so the ring grows instead of cutting the request as it does
  // when free room remains at the front.
  uint8_t* room = queue.GetWritePointer(n);
  EXPECT_EQ(queue.Capacity(), 2 * kStep);
  EXPECT_EQ(n, 65536u);
  std::memcpy(room, Bytes(written, n).data(), n);
  queue.Commit(n);
  written += n;
  ExpectReadSeq(queue, read, written);
}

TEST(QueueStreamTest, CommitBeyondTheFreeRoomThrows) {
  LQueueStream queue;
  uint64_t written = 0;
  WriteSeq(queue, written, kStep - 10);
  // One byte more than the 10 free. The refusal must leave the queued count as it was.
  EXPECT_THROW(queue.Commit(11), std::out_of_range);
  EXPECT_EQ(queue.GetSize(), kStep - 10);
}

TEST(QueueStreamTest, ReadToMovesWrappedBytesIntoTheDestination) {
  LQueueStream queue;
  uint64_t written = 0, read = 0;
  WriteSeq(queue, written, kStep - 5);
  ExpectReadSeq(queue, read, kStep - 20);
  WriteSeq(queue, written, 30);  // 45 bytes queued, wrapping
  LMemoryStream destination;
  // 20 of the queued bytes lie before the ring's end and 25 at its front, so 40 bytes take two
  // pieces.
  EXPECT_EQ(queue.ReadTo(destination, 40), 40u);
  EXPECT_EQ(destination.GetSize(), 40u);
  EXPECT_EQ(0, std::memcmp(destination.Memory(), Bytes(read, 40).data(), 40));
  read += 40;
  // Count 0: as many as the destination holds after its position; cut to the queued bytes.
  destination.SetPosition(30);
  // The destination has 10 bytes after position 30, but only 5 are queued.
  EXPECT_EQ(queue.ReadTo(destination, 0), 5u);
  EXPECT_EQ(0, std::memcmp(destination.Memory() + 30, Bytes(read, 5).data(), 5));
  EXPECT_EQ(queue.GetSize(), 0u);
}

TEST(QueueStreamTest, CopyFromTakesMemoryAndOtherSources) {
  const auto bytes = Bytes(0, 3000);
  LMemoryStream memory;
  memory.Write(bytes.data(), 3000);
  memory.SetPosition(1000);
  LQueueStream queue;
  // The result is the queue's new total, not the number of bytes copied, which is why the figures
  // below add up: 500, 2,500, 5,500, 8,500.
  EXPECT_EQ(queue.CopyFrom(memory, 500), 500u);
  EXPECT_EQ(memory.GetPosition(), 1000u) << "a memory source's position does not move";
  EXPECT_EQ(queue.CopyFrom(memory, 99999), 2500u) << "cut to the 2000 bytes after the source's position";
  EXPECT_EQ(queue.CopyFrom(memory, 0), 5500u) << "count 0: the whole source";

  // A source that is not in memory goes through a staging copy.
  LMemoryStream part1, part2;
  part1.Write(bytes.data(), 1000);
  part2.Write(bytes.data() + 1000, 2000);
  LFragmentStream fragments(LVector<LStream*>{&part1, &part2});
  EXPECT_EQ(queue.CopyFrom(fragments, 0), 8500u);

  std::vector<uint8_t> got(8500);
  ASSERT_EQ(queue.Read(got.data(), 8500), 8500u);
  // The four copies in order: 500 and then 2,000 bytes, both from source offset 1000 as the
  // position did not move, then the whole 3,000 twice.
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 500, bytes.begin() + 1000));
  EXPECT_TRUE(std::equal(got.begin() + 500, got.begin() + 2500, bytes.begin() + 1000));
  EXPECT_TRUE(std::equal(got.begin() + 2500, got.begin() + 5500, bytes.begin()));
  EXPECT_TRUE(std::equal(got.begin() + 5500, got.end(), bytes.begin()));
}

}  // namespace
