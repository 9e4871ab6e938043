/*
 * Checks HMAC-SHA1, both the form that takes and returns AnsiString and the raw form that works on
 * pointers and lengths. Published cases fix the results. The other tests cover how a key longer
 * than a block is treated and that NUL bytes count. Digests are 20 raw bytes, so they are compared
 * as hex text, which also keeps failure messages readable.
 */
#include "SysUtils/HmacSha1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Passing the size keeps bytes after a NUL, on which the NUL test below depends.
AnsiString Bytes(const std::string& s) { return AnsiString(s.data(), s.size()); }

// The loop variable is unsigned so that b >> 4 lies in 0 to 15; a signed 0xb6 would be negative
// and index before the table. 0xb6 becomes "b6".
std::string Hex(const AnsiString& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

// RFC 2202, section 3: all seven HMAC-SHA1 test cases (case 5's digest is the untruncated one).
TEST(HmacSha1, Rfc2202Cases) {
  struct Case {
    std::string key;
    std::string data;
    const char* digest;
  };
  // The 80-byte keys are longer than the 64-byte block of SHA-1 and so take the path that hashes
  // the key first; the last case adds data longer than one block.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19", 25),
       std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const AnsiString digest = HmacSha1(Bytes(c.key), Bytes(c.data));
    EXPECT_EQ(20u, digest.size());
    EXPECT_EQ(c.digest, Hex(digest));
  }
}

TEST(HmacSha1, LongKeyActsAsItsSha1Digest) {
  // 100 bytes, above the block size of 64. Giving the 20-byte digest of this key as the key must
  // lead to the same result.
  std::string key(100, '\0');
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 7 + 3);
  Sha1Context context;
  Sha1Init(context);
  Sha1Update(context, reinterpret_cast<const uint8_t*>(key.data()), key.size());
  uint8_t keyDigest[kSha1DigestSize];
  Sha1Final(context, keyDigest);
  const AnsiString data("some request text");
  EXPECT_EQ(Hex(HmacSha1(Bytes(key), data)),
            Hex(HmacSha1(AnsiString(reinterpret_cast<const char*>(keyDigest), sizeof keyDigest), data)));
  // A key of exactly one block is used as it is, not hashed.
  const std::string block(64, 'k');
  EXPECT_NE(Hex(HmacSha1(Bytes(block), data)), Hex(HmacSha1(Bytes(block + "k"), data)));
}

// Key and data count by their stored length: bytes after a NUL take part.
TEST(HmacSha1, NulBytesCount) {
  // The lengths are given because a std::string made from the bare literal would end at the first
  // NUL.
  const AnsiString key = Bytes(std::string("k\0ey", 4));
  const AnsiString data = Bytes(std::string("da\0ta\0", 6));
  // The data differs only in its last NUL, and in the next check the key is cut at its first NUL;
  // both must change the digest.
  EXPECT_NE(Hex(HmacSha1(key, data)), Hex(HmacSha1(key, Bytes(std::string("da\0ta", 5)))));
  EXPECT_NE(Hex(HmacSha1(key, data)), Hex(HmacSha1(AnsiString("k"), data)));
  uint8_t raw[kSha1DigestSize];
  HmacSha1Raw(reinterpret_cast<const uint8_t*>(key.data()), key.size(), reinterpret_cast<const uint8_t*>(data.data()),
              data.size(), raw);
  EXPECT_EQ(Hex(AnsiString(reinterpret_cast<const char*>(raw), sizeof raw)), Hex(HmacSha1(key, data)));
}

}  // namespace
