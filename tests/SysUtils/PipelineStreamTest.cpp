/*
 * Runs a writing end and a reading end of one pipeline against each other, mostly with one end on
 * a second thread. The writer announces a total size, which the reader waits for, and then bytes
 * flow until that size is reached. The tests cover intact delivery, the calls each end refuses,
 * and what one end sees when the other is destroyed early. Second threads borrow raw pointers
 * while the test keeps ownership, so destroying an end is a deliberate step placed by the test.
 */
#include "SysUtils/PipelineStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A fast deterministic byte source and a position-sensitive checksum over 64-bit words.
struct WordSource {
  // Must not be zero: the shifts and xors in Next would then return zero for ever.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// The multiplication after each xor makes the result depend on the order of the words, so swapped
// blocks show as well as damaged ones. Unsigned overflow wraps, which is defined and intended.
struct Checksum {
  uint64_t value = 0xCBF29CE484222325ull;
  void Add(uint64_t word) { value = (value ^ word) * 0x100000001B3ull + (value >> 29); }
};

// Returns a fixed text when nothing is thrown, so a missing exception fails the caller's
// comparison with that text in the message.
std::string ErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// 500 MB from a producer thread to this thread, written and read in pieces of different sizes
// that straddle the 1,048,575-byte blocks, compared by checksum.
TEST(PipelineStreamTest, FiveHundredMegabytesPassIntactBetweenTwoThreads) {
  constexpr uint64_t kTotal = 500ull * 1000 * 1000;  // a multiple of 8
  auto [writer, reader] = LPipelineStream::CreatePair();
  std::atomic<uint64_t> writerSum{0};
  std::thread producer([&, w = writer.get()] {
    w->SetSize(kTotal);
    WordSource source;
    Checksum sum;
    std::vector<uint64_t> chunk(65536 + 3);  // 524,312 bytes
    uint64_t sent = 0;
    while (sent < kTotal) {
      // 953 full chunks make 499,669,336 bytes, so the last write is cut to 330,664. As kTotal is
      // a multiple of 8, the division into words below leaves no remainder.
      const uint64_t bytes = std::min<uint64_t>(chunk.size() * 8, kTotal - sent);
      for (uint64_t i = 0; i < bytes / 8; ++i) {
        chunk[i] = source.Next();
        sum.Add(chunk[i]);
      }
      EXPECT_EQ(w->Write(chunk.data(), static_cast<uint32_t>(bytes)), bytes);
      sent += bytes;
    }
    // Stored before the thread ends and compared only after the join, so the final value is seen.
    writerSum = sum.value;
  });

  EXPECT_EQ(reader->GetSize(), kTotal);
  Checksum sum;
  std::vector<uint64_t> buffer(100003);  // 800,024 bytes
  uint64_t received = 0;
  // Ends when Read returns 0 at the announced size. The last read before that is short: 624 full
  // buffers leave 785,024 bytes, still whole words.
  for (;;) {
    const uint32_t got = reader->Read(buffer.data(), static_cast<uint32_t>(buffer.size() * 8));
    if (got == 0) break;
    ASSERT_EQ(got % 8, 0u) << "reads return what was asked while the data lasts";
    for (uint32_t i = 0; i < got / 8; ++i) sum.Add(buffer[i]);
    received += got;
  }
  producer.join();
  EXPECT_EQ(received, kTotal);
  EXPECT_EQ(reader->GetPosition(), kTotal);
  EXPECT_EQ(writer->GetPosition(), kTotal);
  EXPECT_EQ(sum.value, writerSum.load());
}

TEST(PipelineStreamTest, ReaderWaitsForTheAnnouncedSize) {
  auto [writer, reader] = LPipelineStream::CreatePair();
  std::atomic<uint64_t> seen{0};
  // The consumer may ask before or after SetSize runs; both orders must give the same size.
  std::thread consumer([&, r = reader.get()] { seen = r->GetSize(); });
  writer->SetSize(12345);
  consumer.join();
  EXPECT_EQ(seen.load(), 12345u);
  EXPECT_EQ(writer->GetSize(), 12345u);
  reader->SetSize(1);  // nothing on the reading end
  EXPECT_EQ(reader->GetSize(), 12345u);
}

TEST(PipelineStreamTest, EachEndRefusesTheOtherEndsWork) {
  auto [writer, reader] = LPipelineStream::CreatePair();
  char byte = 'x';
  EXPECT_EQ(writer->GetMode(), LPipelineStream::kWriting);
  EXPECT_EQ(reader->GetMode(), LPipelineStream::kReading);
  // Captured by name: a structured binding is not captured implicitly by every compiler.
  EXPECT_EQ(ErrorText([&, &writer = writer] { writer->Write(&byte, 1); }), "ERROR:LPipelineStream data size is not set,can not write.");
  writer->SetSize(1);
  // Calls meant for the other end return 0 and move nothing. Only writing before the size is
  // announced throws.
  EXPECT_EQ(reader->Write(&byte, 1), 0u);
  EXPECT_EQ(writer->Read(&byte, 1), 0u);
  EXPECT_EQ(writer->Write(&byte, 1), 1u);
  EXPECT_EQ(writer->Seek(5, 0), 0u);
  writer->SetPosition(7);
  // Still 1, the count of bytes written: neither Seek nor SetPosition moved it.
  EXPECT_EQ(writer->GetPosition(), 1u);
  EXPECT_EQ(writer->StreamType(), 5);
  char got = 0;
  EXPECT_EQ(reader->Read(&got, 1), 1u);
  EXPECT_EQ(got, 'x');
  EXPECT_EQ(reader->Read(&got, 1), 0u) << "nothing beyond the announced size";
}

TEST(PipelineStreamTest, WriterGoneEarlyAbortsTheReaderAfterTheBytesThatArrived) {
  auto [writer, reader] = LPipelineStream::CreatePair();
  writer->SetSize(100);
  writer->Write("0123456789", 10);
  writer.reset();
  char buffer[100];
  // The ten bytes written before the writer went are still delivered. The abort comes with the
  // next read, as 90 announced bytes can no longer arrive.
  EXPECT_EQ(reader->Read(buffer, 10), 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(ErrorText([&, r = reader.get()] { r->Read(buffer, 10); }),
            "The pipeline data write error occurs, the read process is aborted.");
}

TEST(PipelineStreamTest, WriterGoneBeforeAnnouncingASizeAbortsTheWaitingReader) {
  auto [writer, reader] = LPipelineStream::CreatePair();
  std::string error;
  std::thread consumer([&, r = reader.get()] { error = ErrorText([r] { r->GetSize(); }); });
  writer.reset();
  consumer.join();
  EXPECT_EQ(error, "The pipeline data write error occurs, the read process is aborted.");
}

TEST(PipelineStreamTest, ReaderGoneEarlyAbortsTheWriter) {
  auto [writer, reader] = LPipelineStream::CreatePair();
  writer->SetSize(100);
  writer->Write("abc", 3);
  reader->GetSize();
  reader.reset();
  // 97 announced bytes were still to be written, and nobody is left to take them.
  EXPECT_EQ(ErrorText([&, w = writer.get()] { w->Write("def", 3); }),
            "Pipeline data read error has occurred, the writing process is aborted.");
}

TEST(PipelineStreamTest, WaitForReaderHoldsTheLastWriteUntilTheReaderIsGone) {
  auto [writer, reader] = LPipelineStream::CreatePair(true);
  std::atomic<bool> readerGone{false};
  std::atomic<bool> goneWhenWriteReturned{false};
  std::thread producer([&, w = writer.get()] {
    w->SetSize(4);
    w->Write("data", 4);
    goneWhenWriteReturned = readerGone.load();
  });
  char buffer[4];
  EXPECT_EQ(reader->GetSize(), 4u);
  EXPECT_EQ(reader->Read(buffer, 4), 4u);
  // Set before the reader is destroyed. In the other order the writer could wake and load the flag
  // while it was still false.
  readerGone = true;
  reader.reset();
  producer.join();
  EXPECT_TRUE(goneWhenWriteReturned.load());
}

}  // namespace
