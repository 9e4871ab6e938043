// Triple DES (three independent keys, encrypt-decrypt-encrypt) in cipher-block-chaining mode, with
// the single-DES pieces it is made of. DES follows FIPS 46-3 with its standard tables; the
// combination is DES-EDE3 and the chaining is plain CBC. Nothing here pads: callers hand in whole
// 8-byte blocks. A context belongs to one caller at a time; the functions keep no other state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The 16 round keys of one DES key in the form DesBlock consumes: two words per round, each
// holding four of the round key's six-bit groups. Rounds are in encryption order, or reversed for
// a decryption schedule.
struct DesKeySchedule {
  std::array<uint32_t, 32> words{};
};

struct TripleDesContext {
  DesKeySchedule k1;
  DesKeySchedule k2;
  DesKeySchedule k3;
  std::array<uint32_t, 2> iv{};       // chaining value, the IV bytes read big-endian
  std::array<uint32_t, 2> savedIv{};  // the IV as given
  bool encrypt = true;
};

// The round keys of an 8-byte key (parity bits ignored), in encryption order when encrypt is true
// and in reverse order otherwise.
void DesKey(DesKeySchedule& schedule, const uint8_t key[8], bool encrypt);
// Rearranges 32 raw round-key halves (24 significant bits each, two per round) into schedule form.
void DesCookKey(const uint32_t raw[32], DesKeySchedule& schedule);
// One DES operation on a block held as two big-endian words, in place.
void DesBlock(uint32_t block[2], const DesKeySchedule& schedule);
// The 8 bytes as two big-endian words.
void LoadBlockBigEndian(const uint8_t bytes[8], uint32_t words[2]);
// Reverses the byte order within each 4-byte half (in and out may be the same buffer).
void SwapWordBytes(const uint8_t in[8], uint8_t out[8]);

// Encryption: K1 = key bytes 0-7 (encrypt), K2 = 8-15 (decrypt), K3 = 16-23 (encrypt).
// Decryption: K1 = 16-23 (decrypt), K2 = 8-15 (encrypt), K3 = 0-7 (decrypt).
void TripleDesInit(TripleDesContext& context, const uint8_t key[24], const uint8_t iv[8], bool encrypt);
// Processes length bytes, continuing the context's chain. Returns 1 without touching anything when
// length is not a multiple of 8, otherwise 0. Input and output may be the same buffer.
int TripleDesCbc(TripleDesContext& context, uint8_t* output, const uint8_t* input, size_t length);
