/*
 * Holds the process-wide key table and the alphabet whose characters stand for key positions, both
 * guarded by one mutex. Setters check a whole new value before taking the lock, so a rejected one
 * leaves the old in force. Construction and resetting both load the defaults.
 */
#include "SysUtils/PayloadCipherSettings.h"

#include <openssl/crypto.h>

#include <bitset>

namespace {

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Overwrites the key bytes before clear() releases them, since clear() alone would leave the text
// in freed memory. It takes no lock itself; callers must hold lock_.
void Wipe(std::vector<AnsiString>& keys) {
  for (auto& k : keys)
    if (!k.empty()) OPENSSL_cleanse(k.data(), k.size());
  keys.clear();
}

}  // namespace

LPayloadCipherSettings::LPayloadCipherSettings() { Reset(); }

LPayloadCipherSettings& LPayloadCipherSettings::Instance() {
  static LPayloadCipherSettings settings;
  return settings;
}

bool LPayloadCipherSettings::SetKeyTable(std::span<const AnsiString> keyTexts) {
  if (keyTexts.size() != kKeyCount) return false;
  for (const auto& k : keyTexts)
    if (k.empty() || k.find('\0') != std::string::npos) return false;
  std::vector<AnsiString> copy(keyTexts.begin(), keyTexts.end());
  std::lock_guard<std::mutex> guard(lock_);
  Wipe(keyTexts_);
  keyTexts_ = std::move(copy);
  return true;
}

bool LPayloadCipherSettings::SetIndexAlphabet(std::string_view characters) {
  if (characters.size() != kIndexAlphabetSize) return false;
  std::bitset<256> seen;
  for (char c : characters) {
    const auto u = static_cast<unsigned char>(c);
    // A repeated character would make decoding ambiguous: if positions 0 and 1 were both 'A',
    // KeyIndexOf would answer 0 for either.
    if (!IsAsciiAlnum(c) || seen[u]) return false;
    seen[u] = true;
  }
  std::lock_guard<std::mutex> guard(lock_);
  indexAlphabet_.assign(characters);
  return true;
}

AnsiString LPayloadCipherSettings::KeyText(uint32_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return index < keyTexts_.size() ? keyTexts_[index] : AnsiString();
}

char LPayloadCipherSettings::IndexCharacter(uint32_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return index < kKeyCount ? indexAlphabet_[index] : '\0';
}

int32_t LPayloadCipherSettings::KeyIndexOf(char c) const {
  std::lock_guard<std::mutex> guard(lock_);
  const size_t position = indexAlphabet_.find(c);
  // find() returns npos for an absent character, which is also not below kKeyCount, so one
  // comparison covers both that and positions beyond the key table.
  return position < kKeyCount ? static_cast<int32_t>(position) : -1;
}

void LPayloadCipherSettings::Reset() {
  std::vector<AnsiString> keys;
  keys.reserve(kKeyCount);
  for (auto k : kDefaultKeyTexts) keys.emplace_back(k.data(), k.size());
  std::lock_guard<std::mutex> guard(lock_);
  Wipe(keyTexts_);
  keyTexts_ = std::move(keys);
  indexAlphabet_.assign(kDefaultIndexAlphabet);
}
