#include "SysUtils/CipherSettings.h"

LCipherSettings& LCipherSettings::Instance() {
  static LCipherSettings settings;
  return settings;
}

bool LCipherSettings::Set(Family& family, std::string_view characters) {
  auto table = LCipherAlphabet::Make(characters, family.size);
  if (!table) return false;
  std::lock_guard<std::mutex> guard(family.lock);
  family.characters.assign(characters);
  family.table = std::move(table);
  return true;
}

std::shared_ptr<const LCipherAlphabet> LCipherSettings::Table(Family& family) {
  std::lock_guard<std::mutex> guard(family.lock);
  // The characters were checked when set (the defaults are checked by the tests), so this only
  // fails on a broken build; a null table makes every operation of the family fail.
  if (!family.table) family.table = LCipherAlphabet::Make(family.characters, family.size);
  return family.table;
}

bool LCipherSettings::SetBlockAlphabet(std::string_view characters) { return Set(block_, characters); }
bool LCipherSettings::SetChainedAlphabet(std::string_view characters) { return Set(chained_, characters); }
std::shared_ptr<const LCipherAlphabet> LCipherSettings::BlockAlphabet() { return Table(block_); }
std::shared_ptr<const LCipherAlphabet> LCipherSettings::ChainedAlphabet() { return Table(chained_); }

AnsiString LCipherSettings::FileKeyText() const {
  std::lock_guard<std::mutex> guard(keyLock_);
  return fileKeyText_;
}

void LCipherSettings::SetFileKeyText(const AnsiString& keyText) {
  std::lock_guard<std::mutex> guard(keyLock_);
  fileKeyText_ = keyText;
}

void LCipherSettings::Reset() {
  Set(block_, kDefaultBlockAlphabet);
  Set(chained_, kDefaultChainedAlphabet);
  SetFileKeyText(AnsiString(std::string(kDefaultFileKeyText)));
}
