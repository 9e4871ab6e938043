/*
 * Runs Triple DES in CBC mode against known answers and looks at the state a context carries
 * between calls. Hex turns digit text into bytes, and Cbc feeds a whole message through a context
 * of its own in one call, so each table row starts its chain from its own IV. The tests for split
 * messages and refused lengths drive a context directly, because the chain left behind by one call
 * is what they examine.
 */
#include "SysUtils/TripleDes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The loop needs a full pair, so a last odd digit is dropped: "ABC" gives the single byte 0xAB.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// TripleDesInit gets bare pointers without lengths, so keyHex must decode to 24 bytes and ivHex to
// 8. EXPECT_EQ does not end the helper: after a refused length the buffer is still returned and
// the caller's comparison fails as well.
std::vector<uint8_t> Cbc(const std::string& keyHex, const std::string& ivHex, const std::vector<uint8_t>& in, bool encrypt) {
  TripleDesContext context;
  const auto key = Hex(keyHex);
  const auto iv = Hex(ivHex);
  TripleDesInit(context, key.data(), iv.data(), encrypt);
  std::vector<uint8_t> out(in.size());
  EXPECT_EQ(0, TripleDesCbc(context, out.data(), in.data(), in.size()));
  return out;
}

struct Vector {
  const char* name;
  std::string key;  // 24 bytes
  std::string iv;
  std::string plain;
  std::string cipher;
};

// Published vectors: the Triple-DES example of NIST SP 800-67 (one block at a time with a zero IV
// is ECB), the DES variable-plaintext known answers of NIST SP 800-17 and the CBC example of FIPS 81
// (single DES is Triple DES with three equal keys), and a textbook single-DES worked example.
const Vector kVectors[] = {
    {"SP800-67 block 1", "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "0000000000000000", "5468652071756663",
     "A826FD8CE53B855F"},
    {"SP800-67 block 2", "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "0000000000000000", "6B2062726F776E20",
     "CCE21C8112256FE6"},
    {"SP800-67 block 3", "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "0000000000000000", "666F78206A756D70",
     "68D5C05DD9B6B900"},
    {"SP800-17 VPT 1", "010101010101010101010101010101010101010101010101", "0000000000000000", "8000000000000000",
     "95F8A5E5DD31D900"},
    {"SP800-17 VPT 2", "010101010101010101010101010101010101010101010101", "0000000000000000", "4000000000000000",
     "DD7F121CA5015619"},
    {"SP800-17 VPT 3", "010101010101010101010101010101010101010101010101", "0000000000000000", "2000000000000000",
     "2E8653104F3834EA"},
    {"FIPS 81 CBC", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", "1234567890ABCDEF",
     "4E6F77206973207468652074696D6520666F7220616C6C20", "E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6"},
    {"single DES worked example", "133457799BBCDFF1133457799BBCDFF1133457799BBCDFF1", "0000000000000000",
     "0123456789ABCDEF", "85E813540F0AB405"},
};

TEST(TripleDes, PublishedVectorsBothWays) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    // The FIPS 81 row has three blocks and so covers chaining; the other rows hold one block each.
    EXPECT_EQ(Hex(v.cipher), Cbc(v.key, v.iv, Hex(v.plain), true));
    EXPECT_EQ(Hex(v.plain), Cbc(v.key, v.iv, Hex(v.cipher), false));
  }
}

TEST(TripleDes, ChainContinuesAcrossCallsAndWorksInPlace) {
  const std::string key = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const auto plain = Hex("4E6F77206973207468652074696D6520666F7220616C6C20");
  const auto expected = Hex("E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6");
  TripleDesContext context;
  const auto k = Hex(key);
  const auto iv = Hex("1234567890ABCDEF");
  TripleDesInit(context, k.data(), iv.data(), true);
  std::vector<uint8_t> buffer = plain;
  // The message is split 8 + 16. The second call must go on from the cipher block the first one
  // produced, or bytes 8 to 23 differ from the expected text. Source and target are the same
  // memory, so a block has to be read before its result is written.
  ASSERT_EQ(0, TripleDesCbc(context, buffer.data(), buffer.data(), 8));
  ASSERT_EQ(0, TripleDesCbc(context, buffer.data() + 8, buffer.data() + 8, 16));
  EXPECT_EQ(expected, buffer);
  // savedIv still holds the start of the IV given to TripleDesInit, read big-endian. A running
  // chain value would be 0x68378849 here, from the last cipher block.
  EXPECT_EQ(context.savedIv[0], 0x12345678u);
}

TEST(TripleDes, RejectsPartialBlocksAndAcceptsEmpty) {
  TripleDesContext context;
  const auto key = Hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
  const uint8_t iv[8] = {};
  TripleDesInit(context, key.data(), iv, true);
  uint8_t in[16] = {1, 2, 3};
  uint8_t out[16];
  for (auto& b : out) b = 0xAA;
  // 12 bytes are one and a half blocks. The length is refused as a whole: even the first complete
  // block must not be written, which the 0xAA fill makes visible.
  EXPECT_EQ(1, TripleDesCbc(context, out, in, 12));
  for (auto b : out) EXPECT_EQ(0xAA, b);
  EXPECT_EQ(0, TripleDesCbc(context, out, in, 0));
  EXPECT_EQ(0xAA, out[0]);
  // The failed call left the chain where it was: the next block is the first block.
  ASSERT_EQ(0, TripleDesCbc(context, out, in, 8));
  TripleDesContext fresh;
  TripleDesInit(fresh, key.data(), iv, true);
  uint8_t again[8];
  ASSERT_EQ(0, TripleDesCbc(fresh, again, in, 8));
  EXPECT_EQ(0, memcmp(out, again, 8));
}

TEST(TripleDes, ByteHelpers) {
  const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0xA5, 0xB6, 0xC7, 0xD8};
  uint32_t words[2];
  LoadBlockBigEndian(bytes, words);
  EXPECT_EQ(0x01020304u, words[0]);
  EXPECT_EQ(0xA5B6C7D8u, words[1]);
  uint8_t swapped[8];
  // The bytes turn round inside each 4-byte word, while the two words keep their places.
  SwapWordBytes(bytes, swapped);
  const uint8_t expected[8] = {0x04, 0x03, 0x02, 0x01, 0xD8, 0xC7, 0xB6, 0xA5};
  EXPECT_EQ(0, memcmp(expected, swapped, 8));
}

TEST(TripleDes, ParityBitsAreIgnored) {
  const auto plain = Hex("0123456789ABCDEF");
  // The two keys differ only in the lowest bit of each byte, which DES sets aside for parity and
  // leaves out of the key schedule.
  EXPECT_EQ(Cbc("000000000000000000000000000000000000000000000000", "0000000000000000", plain, true),
            Cbc("010101010101010101010101010101010101010101010101", "0000000000000000", plain, true));
}

}  // namespace
