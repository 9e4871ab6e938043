/*
 * Checks LFragmentStream, which shows several streams laid end to end as one. Reads and writes
 * pass from one fragment into the next, while the total length stays fixed. The fixture puts an
 * empty fragment in the middle, so a crossing has to step over it.
 */
#include "SysUtils/FragmentStream.h"

#include <gtest/gtest.h>

#include <string>

#include "SysUtils/MemoryStream.h"

namespace {

struct Fragments {
  LMemoryStream a, empty, b;
  // "abc" covers positions 0 to 2 of the joined stream and "defgh" 3 to 7. The fragments are left
  // at positions 1 and 4, so a read that failed to put them back would show.
  Fragments() {
    a.Write(AnsiString("abc"));
    b.Write(AnsiString("defgh"));
    a.SetPosition(1);
    b.SetPosition(4);
  }
  LVector<LStream*> List() { return {&a, &empty, &b}; }
};

TEST(FragmentStreamTest, ReadsAcrossFragmentsAndPutsTheirPositionsBack) {
  Fragments f;
  LFragmentStream stream(f.List());
  EXPECT_EQ(stream.StreamType(), 2);
  EXPECT_EQ(stream.GetSize(), 8u);
  struct Case {
    uint64_t position;
    uint32_t count;
    std::string expected;
  };
  // {2, 3} takes "c" from the first fragment and "de" from the last; {3, 100} gets the 5 bytes
  // that remain, which is why 16 bytes of buffer are enough.
  for (const Case& c : {Case{0, 8, "abcdefgh"}, Case{2, 3, "cde"}, Case{3, 100, "defgh"}, Case{8, 1, ""}, Case{1, 1, "b"}}) {
    stream.SetPosition(c.position);
    char buffer[16] = {};
    EXPECT_EQ(stream.Read(buffer, c.count), c.expected.size());
    EXPECT_EQ(std::string(buffer, c.expected.size()), c.expected);
    EXPECT_EQ(stream.GetPosition(), c.position + c.expected.size());
  }
  EXPECT_EQ(f.a.GetPosition(), 1u);
  EXPECT_EQ(f.b.GetPosition(), 4u);
}

TEST(FragmentStreamTest, WritesStayWithinTheFragments) {
  Fragments f;
  LFragmentStream stream(f.List());
  stream.SetPosition(2);
  // From position 2 there is room for 6 bytes: "X" ends the first fragment, "YZUVW" fills the last
  // and "Q" is dropped.
  EXPECT_EQ(stream.Write("XYZUVWQ", 7), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.a.Memory()), 3), "abX");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.b.Memory()), 5), "YZUVW");
  EXPECT_EQ(f.b.GetSize(), 5u) << "no fragment grows";
  EXPECT_EQ(stream.GetPosition(), 8u);
  // A position past the end is pulled back to the size.
  stream.SetPosition(99);
  EXPECT_EQ(stream.GetPosition(), 8u);
  stream.SetSize(1);
  EXPECT_EQ(stream.GetSize(), 8u);
}

}  // namespace
