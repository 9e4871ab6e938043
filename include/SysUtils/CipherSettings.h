// The fixed values of the string and stream cipher, held as process settings whose defaults are the
// system's built-in values: the two cipher-text alphabets, and the key text of enciphered "INX" and
// "XMX" files. Data enciphered by one party can only be read by another with the same alphabets,
// so they belong to the shared configuration of the system and its peers; the configuration layer
// sets them once at start, before the first key is built.
//
// Each alphabet is turned into its lookup table on first use, under its family's own lock; a later
// setter replaces the table for keys built afterwards (keys already built keep the one they took).
// Key texts are secrets: nothing here logs them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "SysUtils/CipherAlphabet.h"
#include "SysUtils/Strings.h"

class LCipherSettings {
 public:
  static constexpr uint32_t kBlockAlphabetSize = 90;
  static constexpr uint32_t kChainedAlphabetSize = 89;
  // Digits, capitals, small letters, then the graphic symbols without the quote marks, the
  // backslash and the semicolon (which JSON and INI values would need escaped or would cut), and
  // for the 89-character alphabet also without '#'.
  static constexpr std::string_view kDefaultBlockAlphabet =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+,-./:<=>?@[]^_`{|}~";
  static constexpr std::string_view kDefaultChainedAlphabet =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!$%&()*+,-./:<=>?@[]^_`{|}~";
  // The key text with which the existing enciphered INI ("INX") and XML ("XMX") files were written.
  static constexpr std::string_view kDefaultFileKeyText = "kvq";

  static LCipherSettings& Instance();

  // The alphabet of the block family (AES, 90 characters) and of the chained family (Triple DES,
  // 89 characters). Setters return false and change nothing unless the text is that many distinct
  // characters from '!' to '~'.
  bool SetBlockAlphabet(std::string_view characters);
  bool SetChainedAlphabet(std::string_view characters);
  std::shared_ptr<const LCipherAlphabet> BlockAlphabet();
  std::shared_ptr<const LCipherAlphabet> ChainedAlphabet();

  // Key text of "INX" and "XMX" files.
  AnsiString FileKeyText() const;
  void SetFileKeyText(const AnsiString& keyText);

  // Back to the built-in values (for tests and a configuration reload).
  void Reset();

 private:
  struct Family {
    Family(std::string_view defaultCharacters, uint32_t count) : characters(defaultCharacters), size(count) {}
    std::mutex lock;
    std::string characters;
    const uint32_t size;
    std::shared_ptr<const LCipherAlphabet> table;  // built on first use
  };
  LCipherSettings() = default;
  static bool Set(Family& family, std::string_view characters);
  static std::shared_ptr<const LCipherAlphabet> Table(Family& family);

  Family block_{kDefaultBlockAlphabet, kBlockAlphabetSize};
  Family chained_{kDefaultChainedAlphabet, kChainedAlphabetSize};
  mutable std::mutex keyLock_;
  AnsiString fileKeyText_{std::string(kDefaultFileKeyText)};
};
