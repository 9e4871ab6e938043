/*
 * Checks a stream laid over a memory block of fixed size that it may or may not own. Writes, loads
 * and copies start at the position and are cut at the block's end, and the size can't be changed.
 * Guard bytes around the block reveal a write outside it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "SysUtils/FileStream.h"
#include "SysUtils/QuoteStream.h"
#include "TempFolder.h"

namespace {

// A 100-byte block with guard bytes on both sides that must never change.
struct GuardedBlock {
  // 132 bytes, with the block at offsets 16 to 115. The tests must not write 0xEE themselves, or a
  // byte left untouched could not be told from a written one.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(16 + 100 + 16, 0xEE);
  uint8_t* block() { return bytes.data() + 16; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < 16; ++i)
      if (bytes[i] != 0xEE || bytes[16 + 100 + i] != 0xEE) return false;
    return true;
  }
};

TEST(QuoteStream, WritesAreCutAtTheEndOfTheBlock) {
  GuardedBlock g;
  LQuoteStream s(g.block(), 100, false);
  EXPECT_EQ(s.GetSize(), 100u);
  EXPECT_EQ(s.StreamType(), kMemoryStreamType);
  s.SetPosition(90);
  const std::string twenty(20, 'w');
  EXPECT_EQ(s.Write(twenty.data(), 20), 10u);
  EXPECT_EQ(s.GetPosition(), 100u);
  // Has no effect: the block can't grow.
  s.SetSize(1000);
  EXPECT_EQ(s.GetSize(), 100u);
  s.SetPosition(95);
  EXPECT_EQ(s.Write(AnsiString("0123456789")), 5u);
  EXPECT_EQ(s.WriteText(u"abcdefgh", 8, 65001), 0u);  // at the end already
  s.SetPosition(98);
  // Two bytes remain after position 98, so only "ab" is stored and the last byte is 'b'.
  EXPECT_EQ(s.WriteText(u"abcdefgh", 8, 65001), 2u);
  EXPECT_EQ(s.GetSize(), 100u);
  EXPECT_EQ(g.block()[99], 'b');
  EXPECT_TRUE(g.GuardsIntact());
}

TEST(QuoteStream, ReadsAndSeeksStayInsideTheBlock) {
  std::vector<uint8_t> block(100);
  std::iota(block.begin(), block.end(), 0);
  LQuoteStream s(block.data(), block.size(), false);
  EXPECT_EQ(s.Memory(), block.data());
  EXPECT_EQ(s.Seek(-10, 2), 90u);
  EXPECT_EQ(s.PositionPointer(), block.data() + 90);
  uint8_t out[50];
  EXPECT_EQ(s.Read(out, 50), 10u);
  EXPECT_EQ(out[0], 90);
  s.SetPosition(500);
  // A position beyond the end is cut to the size rather than refused.
  EXPECT_EQ(s.GetPosition(), 100u);
}

TEST(QuoteStream, LoadsAndCopiesNeverPassTheBlock) {
  LMemoryStream source(8192);
  const std::string text(300, 's');
  source.Write(text.data(), 300);

  GuardedBlock g;
  LQuoteStream s(g.block(), 100, false);
  s.SetPosition(60);
  // Writing left the source at its end, so it is rewound to give the load something to read.
  source.SetPosition(0);
  s.LoadFromStream(source);
  // The load fills offsets 60 to 99 and leaves the position where it was; byte 59 before it is
  // untouched.
  EXPECT_EQ(s.GetPosition(), 60u);
  EXPECT_EQ(g.block()[99], 's');
  EXPECT_EQ(g.block()[59], 0xEE);
  EXPECT_TRUE(g.GuardsIntact());

  TempFolder dir;
  TempFolder::WriteBytes(dir.Path("big"), std::string(500, 'f'));
  s.SetPosition(30);
  s.LoadFromFile(dir.Wide("big"));
  EXPECT_EQ(g.block()[30], 'f');
  EXPECT_TRUE(g.GuardsIntact());

  // CopyFrom: count 0 copies from the source's start, cut to the block; the position stays.
  source.SetPosition(250);
  s.SetPosition(80);
  EXPECT_EQ(s.CopyFrom(source, 0), 20u);
  EXPECT_EQ(s.GetPosition(), 80u);
  // 20 rather than 270: the source was rewound before the copy.
  EXPECT_EQ(source.GetPosition(), 20u);
  EXPECT_TRUE(g.GuardsIntact());

  s.Clear();
  EXPECT_EQ(s.GetPosition(), 0u);
  // Clear zeroes the contents as well as the position.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(g.block()[i], 0) << i;
  EXPECT_TRUE(g.GuardsIntact());
}

TEST(QuoteStream, SavesItsBytesFromThePosition) {
  std::vector<uint8_t> block(100);
  std::iota(block.begin(), block.end(), 0);
  LQuoteStream s(block.data(), block.size(), false);
  s.SetPosition(10);
  TempFolder dir;
  s.SaveToFile(dir.Wide("q"));
  const std::string written = TempFolder::ReadBytes(dir.Path("q"));
  // Offsets 10 to 99 are saved; the bytes before the position are left out.
  ASSERT_EQ(written.size(), 90u);
  EXPECT_EQ(static_cast<uint8_t>(written[0]), 10);
}

TEST(QuoteStream, OwnedBlockIsReleasedAndNullBlockIsEmpty) {
  {
    LQuoteStream owned(new uint8_t[64](), 64, true);  // a leak here shows under the sanitizers
    EXPECT_EQ(owned.GetSize(), 64u);
  }
  // A null block counts as empty whatever size is given, so writing and clearing must not touch
  // memory.
  LQuoteStream empty(nullptr, 10, false);
  EXPECT_EQ(empty.GetSize(), 0u);
  EXPECT_EQ(empty.Write("abc"), 0u);
  empty.Clear();
}

}  // namespace
