// DES in the classic two-word form: the initial and final permutations are done with swaps of bit
// groups, the halves are kept rotated left by one bit so that each six-bit group of the expansion
// is a plain shift away, and each S-box is merged with the P permutation into one 64-entry table.
#include "SysUtils/TripleDes.h"

namespace {

// The eight S-boxes of FIPS 46-3, row by row (row = outer bits, column = inner four bits).
constexpr uint8_t kSBoxes[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,  //
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,  //
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,  //
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,  //
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,  //
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,  //
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,  //
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,  //
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,  //
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,  //
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,  //
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,  //
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,  //
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,  //
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,  //
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,  //
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,  //
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,  //
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,  //
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,  //
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,  //
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,  //
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,  //
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,  //
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// The P permutation: output bit i (1 = most significant) is input bit kP[i-1].
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                            2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};

// PC-1, PC-2 (zero-based bit numbers, 0 = most significant) and the total left rotation per round.
constexpr uint8_t kPc1[56] = {56, 48, 40, 32, 24, 16, 8, 0, 57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42,
                              34, 26, 18, 10, 2, 59, 51, 43, 35, 62, 54, 46, 38, 30, 22, 14, 6, 61, 53,
                              45, 37, 29, 21, 13, 5, 60, 52, 44, 36, 28, 20, 12, 4, 27, 19, 11, 3};
constexpr uint8_t kPc2[48] = {13, 16, 10, 23, 0, 4, 2, 27, 14, 5, 20, 9, 22, 18, 11, 3,
                              25, 7, 15, 6, 26, 19, 12, 1, 40, 51, 30, 36, 46, 54, 29, 39,
                              50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};
constexpr uint8_t kTotalRotation[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

constexpr uint32_t RotateLeft(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
constexpr uint32_t RotateRight(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// S-box n merged with P, indexed by the six expansion bits in their natural order, its output
// rotated left by one bit like the halves it is combined with.
struct SpTables {
  uint32_t sp[8][64];
};

constexpr SpTables MakeSpTables() {
  SpTables t{};
  for (int box = 0; box < 8; ++box) {
    for (int x = 0; x < 64; ++x) {
      const int row = ((x >> 4) & 2) | (x & 1);
      const int column = (x >> 1) & 0xF;
      const uint32_t s = static_cast<uint32_t>(kSBoxes[box][row * 16 + column]) << (28 - 4 * box);
      uint32_t p = 0;
      for (int i = 0; i < 32; ++i)
        if (s & (0x80000000u >> (kP[i] - 1))) p |= 0x80000000u >> i;
      t.sp[box][x] = RotateLeft(p, 1);
    }
  }
  return t;
}

constexpr SpTables kSp = MakeSpTables();

// For each round, the bit of the permuted key (PC-1's output) that each of the round key's 48 bits
// is: PC-2 of the two 28-bit halves as that round has rotated them, taken straight from the
// permuted key instead of rotating it sixteen times.
struct RoundKeySources {
  uint8_t bit[16][48];
};

constexpr RoundKeySources MakeRoundKeySources() {
  RoundKeySources t{};
  for (int round = 0; round < 16; ++round) {
    for (int j = 0; j < 48; ++j) {
      const int at = kPc2[j];
      const int rotated = at + kTotalRotation[round];
      t.bit[round][j] = static_cast<uint8_t>(at < 28 ? (rotated < 28 ? rotated : rotated - 28)
                                                     : (rotated < 56 ? rotated : rotated - 28));
    }
  }
  return t;
}

constexpr RoundKeySources kRoundKeySources = MakeRoundKeySources();

void StoreBlockBigEndian(const uint32_t words[2], uint8_t bytes[8]) {
  // Words written in host (little-endian) order, then turned big-endian half by half.
  uint8_t native[8];
  for (int half = 0; half < 2; ++half)
    for (int i = 0; i < 4; ++i) native[half * 4 + i] = static_cast<uint8_t>(words[half] >> (8 * i));
  SwapWordBytes(native, bytes);
}

}  // namespace

void LoadBlockBigEndian(const uint8_t bytes[8], uint32_t words[2]) {
  for (int half = 0; half < 2; ++half) {
    const uint8_t* b = bytes + 4 * half;
    words[half] = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
  }
}

void SwapWordBytes(const uint8_t in[8], uint8_t out[8]) {
  uint8_t copy[8];
  for (int i = 0; i < 8; ++i) copy[i] = in[i];
  for (int half = 0; half < 2; ++half)
    for (int i = 0; i < 4; ++i) out[half * 4 + i] = copy[half * 4 + 3 - i];
}

void DesCookKey(const uint32_t raw[32], DesKeySchedule& schedule) {
  for (int round = 0; round < 16; ++round) {
    const uint32_t r0 = raw[2 * round];
    const uint32_t r1 = raw[2 * round + 1];
    schedule.words[2 * round] = ((r0 & 0x00fc0000u) << 6) | ((r0 & 0x00000fc0u) << 10) |
                                ((r1 & 0x00fc0000u) >> 10) | ((r1 & 0x00000fc0u) >> 6);
    schedule.words[2 * round + 1] = ((r0 & 0x0003f000u) << 12) | ((r0 & 0x0000003fu) << 16) |
                                    ((r1 & 0x0003f000u) >> 4) | (r1 & 0x0000003fu);
  }
}

void DesKey(DesKeySchedule& schedule, const uint8_t key[8], bool encrypt) {
  uint8_t permuted[56];
  for (int j = 0; j < 56; ++j) {
    const int bit = kPc1[j];
    permuted[j] = (key[bit >> 3] >> (7 - (bit & 7))) & 1;
  }
  uint32_t raw[32] = {};
  for (int round = 0; round < 16; ++round) {
    const int m = encrypt ? 2 * round : 2 * (15 - round);
    const uint8_t* source = kRoundKeySources.bit[round];
    for (int j = 0; j < 24; ++j) {
      raw[m] |= static_cast<uint32_t>(permuted[source[j]]) << (23 - j);
      raw[m + 1] |= static_cast<uint32_t>(permuted[source[j + 24]]) << (23 - j);
    }
  }
  DesCookKey(raw, schedule);
}

void DesBlock(uint32_t block[2], const DesKeySchedule& schedule) {
  uint32_t left = block[0];
  uint32_t right = block[1];
  uint32_t work;

  // Initial permutation.
  work = ((left >> 4) ^ right) & 0x0f0f0f0fu;
  right ^= work;
  left ^= work << 4;
  work = ((left >> 16) ^ right) & 0x0000ffffu;
  right ^= work;
  left ^= work << 16;
  work = ((right >> 2) ^ left) & 0x33333333u;
  left ^= work;
  right ^= work << 2;
  work = ((right >> 8) ^ left) & 0x00ff00ffu;
  left ^= work;
  right ^= work << 8;
  right = RotateLeft(right, 1);
  work = (left ^ right) & 0xaaaaaaaau;
  left ^= work;
  right ^= work;
  left = RotateLeft(left, 1);

  const uint32_t* keys = schedule.words.data();
  auto f = [&keys](uint32_t half) {
    uint32_t w = RotateRight(half, 4) ^ *keys++;
    uint32_t value = kSp.sp[6][w & 0x3f] | kSp.sp[4][(w >> 8) & 0x3f] | kSp.sp[2][(w >> 16) & 0x3f] |
                     kSp.sp[0][(w >> 24) & 0x3f];
    w = half ^ *keys++;
    value |= kSp.sp[7][w & 0x3f] | kSp.sp[5][(w >> 8) & 0x3f] | kSp.sp[3][(w >> 16) & 0x3f] |
             kSp.sp[1][(w >> 24) & 0x3f];
    return value;
  };
  for (int round = 0; round < 8; ++round) {
    left ^= f(right);
    right ^= f(left);
  }

  // Final permutation (the halves swap on the way out).
  right = RotateRight(right, 1);
  work = (left ^ right) & 0xaaaaaaaau;
  left ^= work;
  right ^= work;
  left = RotateRight(left, 1);
  work = ((left >> 8) ^ right) & 0x00ff00ffu;
  right ^= work;
  left ^= work << 8;
  work = ((left >> 2) ^ right) & 0x33333333u;
  right ^= work;
  left ^= work << 2;
  work = ((right >> 16) ^ left) & 0x0000ffffu;
  left ^= work;
  right ^= work << 16;
  work = ((right >> 4) ^ left) & 0x0f0f0f0fu;
  left ^= work;
  right ^= work << 4;
  block[0] = right;
  block[1] = left;
}

void TripleDesInit(TripleDesContext& context, const uint8_t key[24], const uint8_t iv[8], bool encrypt) {
  if (encrypt) {
    DesKey(context.k1, key, true);
    DesKey(context.k2, key + 8, false);
    DesKey(context.k3, key + 16, true);
  } else {
    DesKey(context.k1, key + 16, false);
    DesKey(context.k2, key + 8, true);
    DesKey(context.k3, key, false);
  }
  LoadBlockBigEndian(iv, context.iv.data());
  context.savedIv = context.iv;
  context.encrypt = encrypt;
}

int TripleDesCbc(TripleDesContext& context, uint8_t* output, const uint8_t* input, size_t length) {
  if (length % 8 != 0) return 1;
  for (size_t offset = 0; offset < length; offset += 8) {
    uint32_t block[2];
    LoadBlockBigEndian(input + offset, block);
    if (context.encrypt) {
      block[0] ^= context.iv[0];
      block[1] ^= context.iv[1];
      DesBlock(block, context.k1);
      DesBlock(block, context.k2);
      DesBlock(block, context.k3);
      context.iv = {block[0], block[1]};
    } else {
      const std::array<uint32_t, 2> cipherBlock{block[0], block[1]};
      DesBlock(block, context.k1);
      DesBlock(block, context.k2);
      DesBlock(block, context.k3);
      block[0] ^= context.iv[0];
      block[1] ^= context.iv[1];
      context.iv = cipherBlock;
    }
    StoreBlockBigEndian(block, output + offset);
  }
  return 0;
}
