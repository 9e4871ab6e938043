/*
 * Computes SHA-1 over data handed in by pieces. Sha1Init must come first, then any number of
 * Sha1Update calls, then one Sha1Final. The context carries the five state words, the message
 * length in bits and a buffer for the bytes that do not yet fill a block; each full block of 64
 * bytes is folded into the state by Sha1Transform.
 */
#include "SysUtils/Sha1.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

// n must lie between 1 and 31, because a shift by 32 is undefined for a 32-bit value.
constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void Sha1Transform(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[80];
  // Words are assembled big-endian by shifts, so the result does not depend on the host's byte
  // order.
  for (int t = 0; t < 16; ++t)
    w[t] = (uint32_t{block[4 * t]} << 24) | (uint32_t{block[4 * t + 1]} << 16) | (uint32_t{block[4 * t + 2]} << 8) |
           uint32_t{block[4 * t + 3]};
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t temp = Rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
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
  // Bytes waiting in the buffer: after 100 bytes the count is 800 bits, and 100 & 63 is 36.
  size_t used = (context.count[0] >> 3) & 63;
  // The bit count is a 64-bit number kept in two words; it wraps like the standard's length does.
  const uint64_t bits = ((uint64_t{context.count[1]} << 32) | context.count[0]) + (uint64_t{length} << 3);
  context.count[0] = static_cast<uint32_t>(bits);
  context.count[1] = static_cast<uint32_t>(bits >> 32);
  size_t i = 0;
  // With 60 bytes waiting and 100 new ones, 4 complete the buffered block, 64 are hashed straight
  // from data and 32 stay in the buffer.
  if (used + length >= 64) {
    i = 64 - used;
    std::memcpy(context.buffer + used, data, i);
    Sha1Transform(context.state, context.buffer);
    for (; i + 64 <= length; i += 64) Sha1Transform(context.state, data + i);
    used = 0;
  }
  std::memcpy(context.buffer + used, data + i, length - i);
}

void Sha1Final(Sha1Context& context, uint8_t digest[kSha1DigestSize]) {
  uint8_t length[8];
  // The length is saved before padding, because the padding goes through Sha1Update and changes
  // the count.
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<uint8_t>(context.count[1] >> (24 - 8 * i));
    length[4 + i] = static_cast<uint8_t>(context.count[0] >> (24 - 8 * i));
  }
  static const uint8_t kPad[64] = {0x80};
  const size_t used = (context.count[0] >> 3) & 63;
  // Pads to 56 modulo 64, leaving room for the 8 length bytes. With 10 bytes waiting it adds 46;
  // with 60 it adds 60, running into a further block.
  Sha1Update(context, kPad, used < 56 ? 56 - used : 120 - used);
  Sha1Update(context, length, sizeof length);
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(context.state[i / 4] >> (24 - 8 * (i % 4)));
  // The wipe also clears the state, so the context needs Sha1Init before it can be used again.
  OPENSSL_cleanse(&context, sizeof context);
}
