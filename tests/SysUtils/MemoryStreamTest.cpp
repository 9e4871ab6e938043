/*
 * Pins down the byte-level rules of LMemoryStream: how its buffer grows and shrinks, where the
 * position ends up, and which calls cut, overwrite or keep the bytes after it. Most tests fill a
 * stream with counting bytes, so a byte's value tells its original offset. Reads, writes, saves
 * and loads start at the current position, which is why the tests set it explicitly beforehand.
 * The later tests cover files, failed allocation and sizes beyond 32 bits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "SysUtils/FileStream.h"
#include "StreamContent.h"
#include "SysUtils/MemoryStream.h"
#include "TempFolder.h"

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> bytes(n);
  // The counter is a uint8_t and wraps, so byte 256 is 0 again.
  std::iota(bytes.begin(), bytes.end(), start);
  return bytes;
}

// A stream holding the bytes 0..n-1 (mod 256).
void Fill(LMemoryStream& s, size_t n) {
  const auto bytes = Pattern(n);
  // Leaves the position after the last byte written, so a test that wants to read or overwrite
  // from the start must rewind first.
  s.Write(bytes.data(), static_cast<uint32_t>(n));
}

TEST(MemoryStream, EmptyStreamHasNoMemory) {
  // The argument is the growth step, not an initial size: nothing is allocated until bytes arrive.
  LMemoryStream s(8192);
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.GetSize(), 0u);
  EXPECT_EQ(s.GetPosition(), 0u);
  char buffer[4];
  EXPECT_EQ(s.Read(buffer, 4), 0u);
  EXPECT_EQ(s.StreamType(), kMemoryStreamType);
}

TEST(MemoryStream, AllocationGrowsInStepsOfDelta) {
  struct Case {
    uint32_t delta;
    uint32_t written;
    // The written size rounded up to a multiple of delta: 8193 bytes with a step of 8192 need two
    // steps, 16384. A delta of 0 means no rounding, so 8193 stays 8193.
    uint64_t capacity;
  };
  for (const Case& c : {Case{8192, 1, 8192}, Case{8192, 8192, 8192}, Case{8192, 8193, 16384}, Case{0, 8193, 8193},
                        Case{1048575, 10, 1048575}}) {
    LMemoryStream s(c.delta);
    const auto bytes = Pattern(c.written);
    EXPECT_EQ(s.Write(bytes.data(), c.written), c.written);
    EXPECT_EQ(s.Capacity(), c.capacity) << c.delta << " " << c.written;
    EXPECT_EQ(s.GetSize(), c.written);
    EXPECT_EQ(s.GetPosition(), c.written);
  }
}

TEST(MemoryStream, ShrinkingFreesUnlessCapacityIsKept) {
  LMemoryStream s(8192);
  Fill(s, 20000);
  s.SetSize(10);
  // Ten bytes still need one whole step; only size 0 gives up the buffer altogether.
  EXPECT_EQ(s.Capacity(), 8192u);
  s.SetSize(0);
  EXPECT_EQ(s.Capacity(), 0u);
  EXPECT_EQ(s.Memory(), nullptr);

  LMemoryStream kept(8192);
  // Calling SetDelta after construction switches the stream to keeping its capacity, so neither
  // the smaller size nor Clear below gives memory back.
  kept.SetDelta(4096);
  Fill(kept, 20000);
  const uint64_t grown = kept.Capacity();
  kept.SetSize(10);
  EXPECT_EQ(kept.Capacity(), grown);
  kept.Clear();
  EXPECT_EQ(kept.Capacity(), grown);
  EXPECT_EQ(kept.GetSize(), 0u);
}

TEST(MemoryStream, WriteInsideOverwritesWithoutGrowing) {
  LMemoryStream s(8192);
  Fill(s, 100);
  s.SetPosition(0);
  const std::string ten(10, 'x');
  EXPECT_EQ(s.Write(ten.data(), 10), 10u);
  EXPECT_EQ(s.GetSize(), 100u);
  EXPECT_EQ(s.GetPosition(), 10u);
  // The eleventh byte is still 0x0a, its value from Fill, so the write stopped exactly after ten.
  EXPECT_EQ(Content(s).substr(0, 11), std::string(10, 'x') + '\x0a');
}

TEST(MemoryStream, WriteTextCutsTheRest) {
  LMemoryStream s(8192);
  Fill(s, 100);
  s.SetPosition(0);
  // Unlike Write, WriteText ends the stream where its text ends: the 90 old bytes after it are
  // gone.
  EXPECT_EQ(s.WriteText(u"0123456789", 10, 65001), 10u);
  EXPECT_EQ(s.GetSize(), 10u);
  EXPECT_EQ(Content(s), "0123456789");
  // Length -1 takes the terminator too.
  s.SetPosition(0);
  // Two bytes for the character in code page 54936 plus one for the terminator make 3.
  EXPECT_EQ(s.WriteText(u"\u4e2d", -1, 54936), 3u);
  EXPECT_EQ(Content(s), std::string("\xd6\xd0\0", 3));
  s.SetPosition(0);
  // With an explicit length of 1 no terminator is written; the 3 bytes are the character's UTF-8
  // form.
  EXPECT_EQ(s.WriteUtf8(u"\u4e2d", 1), 3u);
  EXPECT_EQ(Content(s), "\xe4\xb8\xad");
}

TEST(MemoryStream, PositionAndSeekRules) {
  struct Case {
    int64_t offset;
    // 0 counts from the start, 1 from the position and 2 from the end; an unknown origin such as 7
    // acts like 2, so -10 gives 90.
    int32_t origin;
    // Results are held within 0 to the size: 40 - 50 becomes 0, and 200 becomes 100.
    uint64_t expected;
  };
  // A 100-byte stream with the position at 40.
  for (const Case& c : {Case{-10, 2, 90}, Case{10, 2, 100}, Case{5, 1, 45}, Case{-50, 1, 0}, Case{200, 0, 100}, Case{-1, 0, 0},
                        Case{30, 0, 30}, Case{-10, 7, 90}}) {
    LMemoryStream s(8192);
    Fill(s, 100);
    s.SetPosition(40);
    EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected) << c.offset << "," << c.origin;
    EXPECT_EQ(s.GetPosition(), c.expected);
  }
  LMemoryStream s(8192);
  Fill(s, 100);
  s.SetPosition(200);
  EXPECT_EQ(s.GetPosition(), 100u);
  s.SetPosition(80);
  // Shrinking below the position pulls it back to the new end, from 80 to 50.
  s.SetSize(50);
  EXPECT_EQ(s.GetPosition(), 50u);
}

TEST(MemoryStream, ShortReadsAreNotErrors) {
  LMemoryStream s(8192);
  Fill(s, 50);
  s.SetPosition(0);
  std::vector<uint8_t> out(100);
  // Even the checked ReadBuffer accepts fewer bytes than asked for and reports the 50 it got.
  EXPECT_EQ(s.ReadBuffer(out.data(), 100), 50u);
  EXPECT_EQ(std::memcmp(out.data(), Pattern(50).data(), 50), 0);
  EXPECT_EQ(s.Read(out.data(), 100), 0u);
}

// A stream that claims to write less than it was given, and to read more.
class LyingStream : public LMemoryStream {
 public:
  // Subtracts only for a non-empty write, since 0 - 1 would wrap to a huge unsigned count.
  uint32_t Write(const void* buffer, uint32_t count) override { return LMemoryStream::Write(buffer, count) - (count > 0); }
  // Overstates the count because a short read passes as the end of the data; only more than was
  // asked for is a miscount.
  uint32_t Read(void* buffer, uint32_t count) override { return LMemoryStream::Read(buffer, count) + 1; }
};

TEST(MemoryStream, BufferCallsThrowOnMiscount) {
  LyingStream s;
  try {
    // Three bytes are asked for and the override reports two, which WriteBuffer must turn into an
    // exception.
    s.WriteBuffer("abc", 3);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "To write flow data error!");
  }
  char out[4];
  s.SetPosition(0);
  try {
    s.ReadBuffer(out, 2);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Read out the flow of data errors!");
  }
}

TEST(MemoryStream, ConvenienceWriters) {
  LMemoryStream s(8192);
  EXPECT_EQ(s.Write(AnsiString("ab")), 2u);
  // Wide strings go in as UTF-16 code units without a terminator: two characters, four bytes.
  EXPECT_EQ(s.Write(WideString(u"c\u4e2d")), 4u);
  EXPECT_EQ(s.Write("de"), 2u);
  EXPECT_EQ(s.WriteLineBreakW(), 4u);
  EXPECT_EQ(s.WriteFormat("%d-%s", 7, "x"), 3u);
  EXPECT_EQ(s.Write(AnsiString()), 0u);
  // A null pointer counts as empty text and writes nothing.
  EXPECT_EQ(s.Write(static_cast<const char*>(nullptr)), 0u);
  // The parts add up to 2 + 4 + 2 + 4 + 3 = 15 bytes. The literal is split before "de" because the
  // hex escape would otherwise swallow those letters, and the length is given because of the
  // embedded zeros.
  EXPECT_EQ(Content(s), std::string("abc\0\x2d\x4e" "de\x0d\0\x0a\0" "7-x", 15));
  // Writers overwrite in place and keep the bytes after them.
  s.SetPosition(0);
  s.Write("XY");
  EXPECT_EQ(s.GetSize(), 15u);
  EXPECT_EQ(Content(s).substr(0, 3), "XYc");
}

TEST(MemoryStream, WriteOfItsOwnBytesSurvivesGrowth) {
  // With a delta of 0 the capacity is exactly 64, so the next 64 bytes are certain to force a
  // reallocation.
  LMemoryStream s(0);
  Fill(s, 64);
  s.SetPosition(64);
  ASSERT_EQ(s.Write(s.Memory(), 64), 64u);  // the buffer moves while it is the source
  EXPECT_EQ(Content(s).substr(64), Content(s).substr(0, 64));
}

TEST(MemoryStream, LoadAndSaveMoveBytesWithoutMovingThePosition) {
  LMemoryStream source(8192);
  Fill(source, 100);
  source.SetPosition(30);
  LMemoryStream target(8192);
  Fill(target, 10);
  target.SetPosition(5);
  // Takes the source from its position 30 to its end, 70 bytes, and puts them at the target's
  // position 5: the old bytes 5 to 9 are replaced and the size becomes 75. The source ends up
  // fully read, while the target's position stays.
  target.LoadFromStream(source);
  EXPECT_EQ(target.GetPosition(), 5u);
  EXPECT_EQ(target.GetSize(), 75u);
  EXPECT_EQ(source.GetPosition(), 100u);
  EXPECT_EQ(target.Memory()[5], 30);
  EXPECT_EQ(target.Memory()[74], 99);

  LMemoryStream out(8192);
  Fill(out, 3);
  target.SaveToStream(out);  // from position 5 to the end, appended at out's position
  EXPECT_EQ(target.GetPosition(), 5u);
  EXPECT_EQ(out.GetSize(), 73u);
  EXPECT_EQ(out.Memory()[3], 30);
}

TEST(MemoryStream, CopyFromMemorySourceWholeAndPartial) {
  LMemoryStream source(8192);
  Fill(source, 100);
  source.SetPosition(60);
  LMemoryStream target(8192);
  EXPECT_EQ(target.CopyFrom(source, 0), 100u);  // 0: everything from the start
  EXPECT_EQ(target.GetPosition(), 100u);
  EXPECT_EQ(Content(target), Content(source));

  source.SetPosition(90);
  LMemoryStream part(8192);
  EXPECT_EQ(part.CopyFrom(source, 50), 10u);  // cut to what the source has left
  EXPECT_EQ(part.GetSize(), 10u);
  EXPECT_EQ(part.Memory()[0], 90);
}

TEST(MemoryStream, MoveFromTakesTheBuffer) {
  LMemoryStream a(4096);
  Fill(a, 5000);
  a.SetPosition(7);
  LMemoryStream b(8192);
  Fill(b, 3);
  // Remembered before the move, to prove that the buffer itself changes hands and is not copied.
  const uint8_t* buffer = a.Memory();
  b.MoveFrom(a);
  EXPECT_EQ(b.Memory(), buffer);
  EXPECT_EQ(b.GetSize(), 5000u);
  EXPECT_EQ(b.GetPosition(), 7u);
  // The growth step travels with the buffer, replacing the 8192 that b was built with.
  EXPECT_EQ(b.Delta(), 4096u);
  EXPECT_EQ(a.Memory(), nullptr);
  EXPECT_EQ(a.GetSize(), 0u);
  EXPECT_EQ(a.Capacity(), 0u);
  EXPECT_EQ(a.Delta(), 4096u);
}

TEST(MemoryStream, SaveToFileFromThePositionAndLoadBack) {
  TempFolder dir;
  LMemoryStream s(8192);
  Fill(s, 100);
  s.SetPosition(10);
  s.SaveToFile(dir.Wide("out.bin"));
  const std::string written = TempFolder::ReadBytes(dir.Path("out.bin"));
  // Saving starts at position 10, so 90 of the 100 bytes are written.
  ASSERT_EQ(written.size(), 90u);
  EXPECT_EQ(written, Content(s).substr(10));
  // No temporary file stays beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Root()), {}), 1);

  LMemoryStream loaded(8192);
  loaded.Write("ab");
  loaded.SetPosition(1);
  loaded.LoadFromFile(dir.Wide("out.bin"));  // lands at the position
  // One byte kept before the position plus 90 loaded; the old "b" was overwritten.
  EXPECT_EQ(loaded.GetSize(), 91u);
  EXPECT_EQ(loaded.GetPosition(), 1u);
  EXPECT_EQ(Content(loaded), "a" + written);

  // A missing file is not an error here: the stream is emptied and the position returns to 0.
  loaded.LoadFromFile(dir.Wide("missing.bin"));
  EXPECT_EQ(loaded.GetSize(), 0u);
  EXPECT_EQ(loaded.GetPosition(), 0u);
}

TEST(MemoryStream, SaveToFileReplacesAnExistingFile) {
  TempFolder dir;
  TempFolder::WriteBytes(dir.Path("f"), std::string(1000, 'o'));
  LMemoryStream s(8192);
  s.Write("new");
  // Without the rewind the save would start at the end and write no bytes.
  s.SetPosition(0);
  s.SaveToFile(dir.Wide("f"));
  // The old file was longer, so any of its bytes left behind would show up here.
  EXPECT_EQ(TempFolder::ReadBytes(dir.Path("f")), "new");
}

TEST(MemoryStream, SaveToFileInAMissingFolderThrowsAndLeavesNothing) {
  TempFolder dir;
  LMemoryStream s(8192);
  s.Write("x");
  s.SetPosition(0);
  EXPECT_THROW(s.SaveToFile(dir.Wide("no/such/f")), std::runtime_error);
  // The save does not create missing parent folders, not even the first of them.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("no")));
}

TEST(MemoryStream, ImpossibleAllocationThrowsTheSystemText) {
  LMemoryStream s(8192);
  try {
    // One byte more than any object may have, so the allocation is refused whatever memory the
    // machine has.
    s.SetSize(static_cast<uint64_t>(PTRDIFF_MAX) + 1);
    FAIL();
  } catch (const std::runtime_error& e) {
    // rfind with position 0 tests for a prefix: the text must begin with the system's error number
    // in brackets.
    EXPECT_EQ(std::string(e.what()).rfind("(12)", 0), 0u) << e.what();
  }
  EXPECT_EQ(s.GetSize(), 0u);
}

}  // namespace

namespace {

TEST(MemoryStream, ContentBeyondFourGiBKeepsItsSize) {
  constexpr uint64_t kFiveGiB = 5ull << 30;
  // Lies past 2^32, so a position cut to 32 bits would come out as 10 and fail the checks below.
  constexpr uint64_t kBeyond = (4ull << 30) + 10;
  LMemoryStream s(8192);
  s.SetSize(kFiveGiB);  // untouched pages cost no memory
  EXPECT_EQ(s.GetSize(), kFiveGiB);
  EXPECT_GE(s.Capacity(), kFiveGiB);
  s.SetPosition(kBeyond);
  EXPECT_EQ(s.GetPosition(), kBeyond);
  s.Write("z");
  EXPECT_EQ(s.Memory()[kBeyond], 'z');
  // The write fell inside the stream, so the end is still at 5 GiB.
  EXPECT_EQ(s.Seek(-1, 2), kFiveGiB - 1);
}

}  // namespace
