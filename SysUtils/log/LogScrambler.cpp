/*
 * Replaces bytes through one of several fixed 256-entry permutations and reverses this when a log
 * file is read back. The tables are built once, on first use, from constant seeds, so files
 * written by one run can be read by another. The file path selects the table; Decode learns the
 * choice from the two-byte header instead, so a renamed file still decodes.
 */
#include "SysUtils/LogScrambler.h"

#include <array>

#include "SysUtils/CodePage.h"

namespace {

using Table = std::array<uint8_t, 256>;

// For every table k and byte b, backward[k][forward[k][b]] == b; Unscramble depends on it.
struct Tables {
  std::array<Table, LLogScrambler::kTableCount> forward;
  std::array<Table, LLogScrambler::kTableCount> backward;
};

// splitmix64: a fixed sequence for a fixed seed, so the tables never change between builds.
uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

Tables MakeTables() {
  Tables tables{};
  for (uint32_t k = 0; k < LLogScrambler::kTableCount; ++k) {
    Table& table = tables.forward[k];
    for (int b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>(b);
    // Each table gets its own seed. Changing the seed or the generator would make existing log
    // files unreadable.
    uint64_t state = 0x4C6F6753ull * (k + 1);
    // Fisher-Yates shuffle.
    for (int i = 255; i > 0; --i) {
      // The range includes i itself, so an entry may stay where it is.
      const int j = static_cast<int>(NextRandom(state) % static_cast<uint64_t>(i + 1));
      std::swap(table[i], table[j]);
    }
    for (int b = 0; b < 256; ++b) tables.backward[k][table[b]] = static_cast<uint8_t>(b);
  }
  return tables;
}

const Tables& TheTables() {
  static const Tables tables = MakeTables();
  return tables;
}

}  // namespace

uint32_t LLogScrambler::TableIndex(const WideString& path) {
  const std::string narrow = codepage::Encode(codepage::kGB18030, path);
  uint32_t sum = 0;
  // Bytes of 0x80 and above count as negative: 0xC4 adds -60, modulo 2^32. The cast through int8_t
  // keeps this the same where plain char is unsigned.
  for (const char c : narrow) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
  return sum % kTableCount;
}

uint8_t LLogScrambler::Entry(uint32_t table, uint8_t value) { return TheTables().forward[table % kTableCount][value]; }

void LLogScrambler::Scramble(uint32_t table, uint8_t* bytes, size_t count) {
  const Table& t = TheTables().forward[table % kTableCount];
  for (size_t i = 0; i < count; ++i) bytes[i] = t[bytes[i]];
}

void LLogScrambler::Unscramble(uint32_t table, uint8_t* bytes, size_t count) {
  const Table& t = TheTables().backward[table % kTableCount];
  for (size_t i = 0; i < count; ++i) bytes[i] = t[bytes[i]];
}

bool LLogScrambler::Decode(std::string_view fileBytes, std::u16string& text) {
  text.clear();
  if (fileBytes.size() < 2) return false;
  // The header is stored low byte first and is not scrambled; its distance from kHeaderBase is the
  // table number.
  const uint32_t header = static_cast<uint8_t>(fileBytes[0]) | (static_cast<uint32_t>(static_cast<uint8_t>(fileBytes[1])) << 8);
  if (header < kHeaderBase || header >= kHeaderBase + kTableCount) return false;
  std::string body(fileBytes.substr(2));
  // The text is UTF-16, so an odd byte count means a cut-off unit, and the whole file is refused
  // with text left empty.
  if (body.size() % 2 != 0) return false;
  Unscramble(header - kHeaderBase, reinterpret_cast<uint8_t*>(body.data()), body.size());
  text.reserve(body.size() / 2);
  // Each block opens with a byte-order mark, and blocks begin at line starts; a mark anywhere else
  // is part of a message.
  bool lineStart = true;
  for (size_t i = 0; i < body.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(body[i]) | (static_cast<uint8_t>(body[i + 1]) << 8));
    // Skipping a mark leaves lineStart set, so a second mark directly after it is skipped too.
    if (lineStart && unit == 0xFEFF) continue;
    text.push_back(unit);
    lineStart = unit == u'\n';
  }
  return true;
}
