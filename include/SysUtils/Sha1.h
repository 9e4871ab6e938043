// SHA-1 (FIPS 180-4) in the classic context form: a five-word state, the message length in bits
// as two 32-bit words (low, high), and a 64-byte buffer of input not yet compressed. It serves the
// keyed digests of request signing (HmacSha1.h); nothing else should pick SHA-1 for new uses.
// All state lives in the caller's context, so any thread may use its own context at any time.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha1Context {
  uint32_t state[5];
  uint32_t count[2];  // message length in bits: [0] low word, [1] high word
  uint8_t buffer[64];
};

constexpr size_t kSha1DigestSize = 20;

void Sha1Init(Sha1Context& context);
// Feeds length bytes; every complete 64-byte block is compressed at once.
void Sha1Update(Sha1Context& context, const uint8_t* data, size_t length);
// Pads (0x80, zeros up to 56 modulo 64, the bit count as 8 bytes big-endian), writes the five
// state words big-endian into digest, and wipes the context.
void Sha1Final(Sha1Context& context, uint8_t digest[kSha1DigestSize]);
// The compression function over one 64-byte block.
void Sha1Transform(uint32_t state[5], const uint8_t block[64]);
