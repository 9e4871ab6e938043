#include "SysUtils/GenerateHash.h"

#include <gtest/gtest.h>

#include "CapturingLogSink.h"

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
    EXPECT_EQ(AnsiString(c.hex), GenerateHashString(c.data.data(), c.data.size(), 16));
    EXPECT_EQ(AnsiString(c.base64), GenerateHashString(c.data.data(), c.data.size(), kHashBase64));
  }
}

TEST(GenerateHash, DataWithNulBytes) {
  const char data[] = {'a', '\0', 'b'};
  EXPECT_EQ(AnsiString("70350F6027BCE3713F6B76473084309B"), GenerateHashString(data, 3, 0));
  EXPECT_NE(GenerateHashString(data, 1, 0), GenerateHashString(data, 3, 0));
}

TEST(GenerateHash, MissingDataFailsAndIsLogged) {
  CapturingLogSink sink;
  AnsiString text("unchanged");
  EXPECT_FALSE(GenerateHash(nullptr, 5, text, 0));
  EXPECT_EQ(AnsiString("unchanged"), text);
  EXPECT_EQ(AnsiString(), GenerateHashString(nullptr, 5, kHashBase64));
  const auto records = sink.Records();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(2, records[0].level);
  EXPECT_EQ(WideString(u"GenerateHash"), records[0].tag);
  // Nothing was given, so nothing is hashed: the empty digest.
  EXPECT_EQ(AnsiString("D41D8CD98F00B204E9800998ECF8427E"), GenerateHashString(nullptr, 0, 0));
}

}  // namespace
