/*
 * Checks MD5 digests of memory blocks and of streams, given as upper-case hex or as Base64. Memory
 * digests are held against published values, and stream digests are then held against the memory
 * ones. On failure the functions that answer bool leave the output text as it was, which the tests
 * see by starting it as "unchanged", while GenerateHashString gives an empty string. Failures are
 * also logged, and CapturingLogSink collects those records.
 */
#include "SysUtils/GenerateHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "CapturingLogSink.h"
#include "SysUtils/MemoryStream.h"

namespace {

// RFC 1321's test suite, in both text forms.
TEST(GenerateHash, Rfc1321Values) {
  struct Case {
    std::string data;
    const char* hex;
    const char* base64;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E", "1B2M2Y8AsgTpgAmY7PhCfg=="},
      {"abc", "900150983CD24FB0D6963F7D28E17F72", "kAFQmDzST7DWlj99KOF/cg=="},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0", "+WtpfXy3k41SWi8xqvFh0A=="},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A", "V+30oivjyVWsSdouIQe2eg=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    AnsiString text("unchanged");
    EXPECT_TRUE(GenerateHash(c.data.data(), c.data.size(), text, 0));
    EXPECT_EQ(AnsiString(c.hex), text);
    EXPECT_TRUE(GenerateHash(c.data.data(), c.data.size(), text, kHashBase64));
    EXPECT_EQ(AnsiString(c.base64), text);
    // Format 16 gives the same hex text as format 0.
    EXPECT_EQ(AnsiString(c.hex), GenerateHashString(c.data.data(), c.data.size(), 16));
    EXPECT_EQ(AnsiString(c.base64), GenerateHashString(c.data.data(), c.data.size(), kHashBase64));
  }
}

TEST(GenerateHash, DataWithNulBytes) {
  // An array without a closing NUL, so the digest can depend only on the length passed. The second
  // check below would fail if hashing stopped at the NUL, as both calls would then see just "a".
  const char data[] = {'a', '\0', 'b'};
  EXPECT_EQ(AnsiString("70350F6027BCE3713F6B76473084309B"), GenerateHashString(data, 3, 0));
  EXPECT_NE(GenerateHashString(data, 1, 0), GenerateHashString(data, 3, 0));
}

TEST(GenerateHash, MissingDataFailsAndIsLogged) {
  CapturingLogSink sink;
  AnsiString text("unchanged");
  // A null pointer is an error only together with a length: 5 bytes fail here, while 0 bytes at
  // the end of the test give a digest.
  EXPECT_FALSE(GenerateHash(nullptr, 5, text, 0));
  EXPECT_EQ(AnsiString("unchanged"), text);
  EXPECT_EQ(AnsiString(), GenerateHashString(nullptr, 5, kHashBase64));
  const auto records = sink.Records();
  // One record for each of the two failed calls.
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(2, records[0].level);
  EXPECT_EQ(WideString(u"GenerateHash"), records[0].tag);
  // Nothing was given, so nothing is hashed: the empty digest.
  EXPECT_EQ(AnsiString("D41D8CD98F00B204E9800998ECF8427E"), GenerateHashString(nullptr, 0, 0));
}

// A stream is digested from its start whatever its position, in pieces: the digest is that of its
// bytes taken at once; a stream that gives fewer bytes than its size fails.
TEST(GenerateHash, StreamIsDigestedWholeFromItsStart) {
  // The odd length just above 2 MiB is no multiple of an even piece size, so the last piece is a
  // partial one.
  std::string data(2 * 1024 * 1024 + 12345, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  for (const size_t size : {size_t{0}, size_t{3}, data.size()}) {
    SCOPED_TRACE(size);
    LMemoryStream stream;
    stream.Write(data.data(), static_cast<uint32_t>(size));
    // For the two sizes above zero this leaves the stream away from its start, so a digest taken
    // from the current position would differ.
    stream.SetPosition(size / 2);
    AnsiString text;
    ASSERT_TRUE(GenerateStreamHash(stream, text, 0));
    EXPECT_EQ(GenerateHashString(data.data(), size, 0), text);
    // The first digest has moved through the stream, so this call also shows that each one goes
    // back to the start.
    ASSERT_TRUE(GenerateStreamHash(stream, text, kHashBase64));
    EXPECT_EQ(GenerateHashString(data.data(), size, kHashBase64), text);
  }
}

TEST(GenerateHash, StreamShorterThanItsSizeFails) {
  // Tells a size of 13 bytes and gives 3.
  class ShortStream : public LStream {
   public:
    uint64_t GetPosition() override { return position_; }
    void SetPosition(uint64_t position) override { position_ = position; }
    uint64_t GetSize() override { return 13; }
    void SetSize(uint64_t) override {}
    uint32_t Read(void* buffer, uint32_t count) override {
      // The test of position_ comes first because 3 - position_ would wrap round for a larger
      // position. The first read gives at most 3 bytes and, once they are gone, further reads give
      // 0, so a reader that waited for all 13 would not finish.
      const uint32_t given = position_ < 3 ? std::min<uint32_t>(count, 3 - static_cast<uint32_t>(position_)) : 0;
      std::memset(buffer, 'a', given);
      position_ += given;
      return given;
    }
    uint32_t Write(const void*, uint32_t) override { return 0; }
    int32_t StreamType() override { return 0; }

   private:
    uint64_t position_ = 0;
  } stream;
  CapturingLogSink sink;
  AnsiString text("unchanged");
  EXPECT_FALSE(GenerateStreamHash(stream, text, 0));
  EXPECT_EQ(AnsiString("unchanged"), text);
  ASSERT_EQ(1u, sink.Records().size());
  EXPECT_EQ(2, sink.Records()[0].level);
}

}  // namespace
