/*
 * Writes binary data as printable text and reads it back, four bytes to five characters, the
 * characters serving as digits of a number. Make checks the set and fills both directions:
 * characters_ leads from digit to character, values_ from character to digit, with -1 for a
 * character outside the set.
 */
#include "SysUtils/CipherAlphabet.h"

std::shared_ptr<const LCipherAlphabet> LCipherAlphabet::Make(std::string_view characters, uint32_t count) {
  // Five digits must cover 32 bits: 85^5 is 4437053125, above 2^32, while 84^5 is 4182119424,
  // below it. The upper limit is the number of characters from '!' to '~'.
  if (count < 85 || count > 94 || characters.size() != count) return nullptr;
  std::shared_ptr<LCipherAlphabet> alphabet(new LCipherAlphabet());
  alphabet->values_.fill(-1);
  for (size_t i = 0; i < characters.size(); ++i) {
    const auto c = static_cast<unsigned char>(characters[i]);
    if (c < '!' || c > '~' || alphabet->values_[c] >= 0) return nullptr;
    alphabet->values_[c] = static_cast<int16_t>(i);
  }
  alphabet->characters_.assign(characters);
  return alphabet;
}

std::string LCipherAlphabet::EncodeWords(std::span<const uint8_t> bytes) const {
  const uint32_t base = Base();
  std::string text;
  text.reserve(bytes.size() / 4 * 5);
  // One to three bytes left over at the end are not encoded, so callers must pass whole words.
  for (size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
    uint32_t word = uint32_t{bytes[offset]} | (uint32_t{bytes[offset + 1]} << 8) | (uint32_t{bytes[offset + 2]} << 16) |
                    (uint32_t{bytes[offset + 3]} << 24);
    // Lowest digit first: bytes 1, 0, 0, 0 form the word 1 and give characters_[1], then
    // characters_[0] four times.
    for (int digit = 0; digit < 5; ++digit) {
      text.push_back(characters_[word % base]);
      word /= base;
    }
  }
  return text;
}

LCipherAlphabet::DecodeResult LCipherAlphabet::DecodeWords(std::string_view text, std::vector<uint8_t>& bytes,
                                                           size_t* badOffset) const {
  // A character outside the alphabet is reported wherever it stands, even in a trailing partial group.
  for (size_t i = 0; i < text.size(); ++i) {
    if (values_[static_cast<unsigned char>(text[i])] < 0) {
      if (badOffset) *badOffset = i;
      return DecodeResult::BadCharacter;
    }
  }
  if (text.size() % 5 != 0) return DecodeResult::IncompleteGroup;
  const uint32_t base = Base();
  // Decoded bytes are appended to what the vector holds, and a refused text leaves it untouched.
  bytes.reserve(bytes.size() + text.size() / 5 * 4);
  for (size_t offset = 0; offset < text.size(); offset += 5) {
    uint32_t word = 0;  // wraps modulo 2^32, as the text form defines
    for (int digit = 4; digit >= 0; --digit)
      word = word * base + static_cast<uint32_t>(values_[static_cast<unsigned char>(text[offset + digit])]);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  return DecodeResult::Ok;
}
