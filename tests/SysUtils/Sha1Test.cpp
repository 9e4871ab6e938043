/*
 * Checks a streaming SHA-1 against fixed digests and against OpenSSL's SHA1, and that the final
 * step leaves nothing in the context. Digest takes a message through init, update and final and
 * returns lowercase hex, so one message can be fed whole or cut at chosen places and a mismatch
 * prints readably.
 */
#include "SysUtils/Sha1.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kHex[bytes[i] >> 4]);
    s.push_back(kHex[bytes[i] & 15]);
  }
  return s;
}

// Feeds the message in pieces of the given sizes (cycled), as a stream of writes would.
std::string Digest(const std::string& message, const std::vector<size_t>& pieces = {}) {
  Sha1Context context;
  Sha1Init(context);
  const auto* p = reinterpret_cast<const uint8_t*>(message.data());
  size_t done = 0;
  for (size_t k = 0; done < message.size(); ++k) {
    // The sizes are cycled and the last piece is cut to what is left: 100 bytes with {3, 61, 1} go
    // in as 3, 61, 1, 3 and 32. An empty message gets no update call at all, and a list of zeros
    // only would never end.
    const size_t n = pieces.empty() ? message.size() : std::min(pieces[k % pieces.size()], message.size() - done);
    Sha1Update(context, p + done, n);
    done += n;
  }
  uint8_t digest[kSha1DigestSize];
  Sha1Final(context, digest);
  return Hex(digest, sizeof digest);
}

TEST(Sha1, PublishedVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 20));
    EXPECT_EQ(c.digest, Digest(c.message));
    // One round of sizes adds up to 200 bytes, 8 more than three blocks, so the next round meets
    // the 64-byte blocks at other offsets.
    EXPECT_EQ(c.digest, Digest(c.message, {1, 63, 64, 65, 7}));
  }
}

// Every length around the padding boundaries (55/56/64 bytes modulo 64), fed whole and in odd
// pieces, against the crypto library's SHA-1.
TEST(Sha1, AgreesWithCryptoLibraryAroundBlockBoundaries) {
  // The fixed seed gives the same messages on each run, so a length named by the trace fails
  // again.
  std::mt19937 rng(7);
  for (size_t n = 0; n < 300; ++n) {
    std::string message(n, '\0');
    for (auto& c : message) c = static_cast<char>(rng());
    uint8_t expected[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(message.data()), message.size(), expected);
    SCOPED_TRACE(n);
    EXPECT_EQ(Hex(expected, sizeof expected), Digest(message));
    // 3 + 61 ends exactly on a block; the single byte after it shifts each later round by one.
    EXPECT_EQ(Hex(expected, sizeof expected), Digest(message, {3, 61, 1}));
  }
}

TEST(Sha1, FinalWipesTheContext) {
  Sha1Context context;
  Sha1Init(context);
  const uint8_t secret[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Sha1Update(context, secret, sizeof secret);
  uint8_t digest[kSha1DigestSize];
  Sha1Final(context, digest);
  // The object is compared byte by byte, so the wipe has to cover all of it, not just the buffered
  // input.
  const auto* raw = reinterpret_cast<const uint8_t*>(&context);
  EXPECT_EQ(std::vector<uint8_t>(sizeof context, 0), std::vector<uint8_t>(raw, raw + sizeof context));
}

}  // namespace
