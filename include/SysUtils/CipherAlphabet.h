// The text form of enciphered bytes: each 32-bit little-endian word becomes five characters of an
// alphabet of B characters, least significant digit first (w mod B, (w div B) mod B, ...). An
// alphabet is a fixed sequence of distinct graphic 7-bit ASCII characters; a character's value is
// its position. Alphabets are immutable once made, so any number of threads may share one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class LCipherAlphabet {
 public:
  // Null unless characters holds exactly count distinct characters from '!' to '~' and count lies
  // between 85 and 94 (five digits must cover 2^32).
  static std::shared_ptr<const LCipherAlphabet> Make(std::string_view characters, uint32_t count);

  uint32_t Base() const { return static_cast<uint32_t>(characters_.size()); }
  std::string_view Characters() const { return characters_; }

  // Five characters per word; bytes.size() must be a multiple of 4 (a trailing remainder is
  // ignored).
  std::string EncodeWords(std::span<const uint8_t> bytes) const;

  enum class DecodeResult { Ok, BadCharacter, IncompleteGroup };
  // Groups of five characters into little-endian words appended to bytes. On BadCharacter,
  // badOffset receives the offset of the first character outside the alphabet. An incomplete
  // trailing group is rejected; nothing is read beyond the text.
  DecodeResult DecodeWords(std::string_view text, std::vector<uint8_t>& bytes, size_t* badOffset = nullptr) const;

 private:
  LCipherAlphabet() = default;
  std::string characters_;
  std::array<int16_t, 256> values_{};  // -1 for characters outside the alphabet
};
