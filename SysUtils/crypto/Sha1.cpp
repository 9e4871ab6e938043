#include "SysUtils/Sha1.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t BigEndianWord(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The message schedule as a ring of 16 words: word t (t >= 16) replaces word t - 16.
#define SHA1_W(t) (w[(t) & 15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// One round: the caller rotates the roles of a..e from round to round instead of moving values.
#define SHA1_ROUND(a, b, c, d, e, f, k, wt) \
  do {                                      \
    e += Rotl(a, 5) + (f) + (k) + (wt);     \
    b = Rotl(b, 30);                        \
  } while (0)
#define SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_F2(b, c, d) (b ^ c ^ d)
#define SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))

// Compresses count consecutive blocks. w is the caller's schedule: it holds words of the last
// message block afterwards, which the caller wipes once when it is done.
void TransformBlocks(uint32_t state[5], const uint8_t* data, size_t count, uint32_t w[16]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (; count > 0; --count, data += 64) {
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
    for (int t = 0; t < 16; ++t) w[t] = BigEndianWord(data + 4 * t);
    for (int t = 0; t < 15; t += 5) {
      SHA1_ROUND(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999, w[t]);
      SHA1_ROUND(e, a, b, c, d, SHA1_F1(a, b, c), 0x5A827999, w[t + 1]);
      SHA1_ROUND(d, e, a, b, c, SHA1_F1(e, a, b), 0x5A827999, w[t + 2]);
      SHA1_ROUND(c, d, e, a, b, SHA1_F1(d, e, a), 0x5A827999, w[t + 3]);
      SHA1_ROUND(b, c, d, e, a, SHA1_F1(c, d, e), 0x5A827999, w[t + 4]);
    }
    SHA1_ROUND(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999, w[15]);
    SHA1_ROUND(e, a, b, c, d, SHA1_F1(a, b, c), 0x5A827999, SHA1_W(16));
    SHA1_ROUND(d, e, a, b, c, SHA1_F1(e, a, b), 0x5A827999, SHA1_W(17));
    SHA1_ROUND(c, d, e, a, b, SHA1_F1(d, e, a), 0x5A827999, SHA1_W(18));
    SHA1_ROUND(b, c, d, e, a, SHA1_F1(c, d, e), 0x5A827999, SHA1_W(19));
    for (int t = 20; t < 40; t += 5) {
      SHA1_ROUND(a, b, c, d, e, SHA1_F2(b, c, d), 0x6ED9EBA1, SHA1_W(t));
      SHA1_ROUND(e, a, b, c, d, SHA1_F2(a, b, c), 0x6ED9EBA1, SHA1_W(t + 1));
      SHA1_ROUND(d, e, a, b, c, SHA1_F2(e, a, b), 0x6ED9EBA1, SHA1_W(t + 2));
      SHA1_ROUND(c, d, e, a, b, SHA1_F2(d, e, a), 0x6ED9EBA1, SHA1_W(t + 3));
      SHA1_ROUND(b, c, d, e, a, SHA1_F2(c, d, e), 0x6ED9EBA1, SHA1_W(t + 4));
    }
    for (int t = 40; t < 60; t += 5) {
      SHA1_ROUND(a, b, c, d, e, SHA1_F3(b, c, d), 0x8F1BBCDC, SHA1_W(t));
      SHA1_ROUND(e, a, b, c, d, SHA1_F3(a, b, c), 0x8F1BBCDC, SHA1_W(t + 1));
      SHA1_ROUND(d, e, a, b, c, SHA1_F3(e, a, b), 0x8F1BBCDC, SHA1_W(t + 2));
      SHA1_ROUND(c, d, e, a, b, SHA1_F3(d, e, a), 0x8F1BBCDC, SHA1_W(t + 3));
      SHA1_ROUND(b, c, d, e, a, SHA1_F3(c, d, e), 0x8F1BBCDC, SHA1_W(t + 4));
    }
    for (int t = 60; t < 80; t += 5) {
      SHA1_ROUND(a, b, c, d, e, SHA1_F2(b, c, d), 0xCA62C1D6, SHA1_W(t));
      SHA1_ROUND(e, a, b, c, d, SHA1_F2(a, b, c), 0xCA62C1D6, SHA1_W(t + 1));
      SHA1_ROUND(d, e, a, b, c, SHA1_F2(e, a, b), 0xCA62C1D6, SHA1_W(t + 2));
      SHA1_ROUND(c, d, e, a, b, SHA1_F2(d, e, a), 0xCA62C1D6, SHA1_W(t + 3));
      SHA1_ROUND(b, c, d, e, a, SHA1_F2(c, d, e), 0xCA62C1D6, SHA1_W(t + 4));
    }
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    e += e0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  state[4] = e;
}

#undef SHA1_W
#undef SHA1_ROUND
#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3

}  // namespace

void Sha1Transform(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[16];
  TransformBlocks(state, block, 1, w);
  // The schedule holds words of the message, which may be a key.
  OPENSSL_cleanse(w, sizeof w);
}

void Sha1Init(Sha1Context& context) {
  context.state[0] = 0x67452301;
  context.state[1] = 0xEFCDAB89;
  context.state[2] = 0x98BADCFE;
  context.state[3] = 0x10325476;
  context.state[4] = 0xC3D2E1F0;
  context.count[0] = context.count[1] = 0;
  std::memset(context.buffer, 0, sizeof context.buffer);
}

void Sha1Update(Sha1Context& context, const uint8_t* data, size_t length) {
  if (length == 0) return;
  size_t used = (context.count[0] >> 3) & 63;
  // The bit count is a 64-bit number kept in two words; it wraps like the standard's length does.
  const uint64_t bits = ((uint64_t{context.count[1]} << 32) | context.count[0]) + (uint64_t{length} << 3);
  context.count[0] = static_cast<uint32_t>(bits);
  context.count[1] = static_cast<uint32_t>(bits >> 32);
  size_t i = 0;
  if (used + length >= 64) {
    // One schedule for all blocks of this call, wiped once at the end rather than per block.
    uint32_t w[16];
    i = 64 - used;
    std::memcpy(context.buffer + used, data, i);
    TransformBlocks(context.state, context.buffer, 1, w);
    const size_t blocks = (length - i) / 64;
    TransformBlocks(context.state, data + i, blocks, w);
    i += blocks * 64;
    used = 0;
    OPENSSL_cleanse(w, sizeof w);
  }
  std::memcpy(context.buffer + used, data + i, length - i);
}

void Sha1Final(Sha1Context& context, uint8_t digest[kSha1DigestSize]) {
  uint8_t length[8];
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<uint8_t>(context.count[1] >> (24 - 8 * i));
    length[4 + i] = static_cast<uint8_t>(context.count[0] >> (24 - 8 * i));
  }
  static const uint8_t kPad[64] = {0x80};
  const size_t used = (context.count[0] >> 3) & 63;
  Sha1Update(context, kPad, used < 56 ? 56 - used : 120 - used);
  Sha1Update(context, length, sizeof length);
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(context.state[i / 4] >> (24 - 8 * (i % 4)));
  OPENSSL_cleanse(&context, sizeof context);
}
