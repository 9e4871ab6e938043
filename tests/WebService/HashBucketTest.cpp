#include "WebService/HashBucket.h"

#include <gtest/gtest.h>

#include <string>

#include "SysUtils/Strings.h"

namespace {

TEST(HashBucket, Examples) {
  struct Case {
    std::string bytes;
    uint32_t first;
    uint32_t second;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"A", 65, 65},
      {"\xFF", 100, 102},  // -1: a negative remainder is moved into range
      {"ab", 75, 82},
      {"\x80", 74, 78},  // -128
      // Long enough for h to wrap at 32 bits; "study.dcm" reads as negative for both multipliers
      // (values from an independent computation with C-style truncating remainders).
      {"1.2.840.10008.5.1.4.1.1.2", 94, 27},
      {"study.dcm", 69, 26},
      {"IMG00001.dcm", 58, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(HashBucketPair(c.first, c.second), GetHashBucket(c.bytes.data(), c.bytes.size()));
  }
}

TEST(HashBucket, WideTextHashesItsGb18030Bytes) {
  const char16_t text[] = u"\u5F20\u4E09-20240611";
  const AnsiString gb(text);
  ASSERT_EQ(AnsiString("\xD5\xC5\xC8\xFD-20240611"), gb);
  EXPECT_EQ(GetHashBucket(gb.data(), gb.size()), GetHashBucketW(text, 11));
  // The text ends at a NUL or at the given length, whichever comes first.
  const char16_t withNul[] = u"AB\0CD";
  EXPECT_EQ(GetHashBucket("AB", 2), GetHashBucketW(withNul, 5));
  EXPECT_EQ(GetHashBucket("A", 1), GetHashBucketW(withNul, 1));
  EXPECT_EQ(HashBucketPair(0, 0), GetHashBucketW(nullptr, 3));
  EXPECT_EQ(HashBucketPair(0, 0), GetHashBucketW(text, 0));
}

}  // namespace
