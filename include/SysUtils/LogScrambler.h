// LLogScrambler: the byte substitution of the daily log files. A daily file is a 2-byte
// little-endian header (kHeaderBase + k) followed by one block per write; each block is UTF-16
// little-endian text (a byte-order mark, then lines ending in CR LF) whose every byte b was
// replaced by entry b of substitution table k. The 20 tables are fixed permutations of the byte
// values, so files written by any version of the system stay readable; k is chosen from the
// file's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "SysUtils/Strings.h"

class LLogScrambler {
 public:
  static constexpr uint32_t kTableCount = 20;
  static constexpr uint16_t kHeaderBase = 0xFDFF;

  // k for a file: the bytes of its path as GB18030, each taken as a signed 8-bit value, summed into
  // 32 bits and taken unsigned modulo 20.
  static uint32_t TableIndex(const WideString& path);
  // Substitutes each byte through table k (k below kTableCount), and back.
  static void Scramble(uint32_t table, uint8_t* bytes, size_t count);
  static void Unscramble(uint32_t table, uint8_t* bytes, size_t count);
  // Entry b of table k.
  static uint8_t Entry(uint32_t table, uint8_t value);

  // The text of a whole daily file: its lines, each followed by CR LF, without the byte-order
  // marks that open the blocks. False when the file does not start with one of the 20 headers or
  // its body is not whole UTF-16 units.
  static bool Decode(std::string_view fileBytes, std::u16string& text);
};
