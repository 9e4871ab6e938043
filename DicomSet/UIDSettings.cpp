/*
 * Keeps one process-wide set of three texts, an enciphered root, a key text and a version name,
 * behind a single mutex. Getters return copies made under the lock, and Reset restores the three
 * defaults in one locked step.
 */
#include "DicomSet/UIDSettings.h"

LUIDSettings& LUIDSettings::Instance() {
  static LUIDSettings settings;
  return settings;
}

AnsiString LUIDSettings::EncipheredRoot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return encipheredRoot_;
}

void LUIDSettings::SetEncipheredRoot(const AnsiString& cipherText) {
  std::lock_guard<std::mutex> guard(lock_);
  encipheredRoot_ = cipherText;
}

AnsiString LUIDSettings::RootKeyText() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rootKeyText_;
}

void LUIDSettings::SetRootKeyText(const AnsiString& keyText) {
  std::lock_guard<std::mutex> guard(lock_);
  rootKeyText_ = keyText;
}

AnsiString LUIDSettings::VersionName() const {
  std::lock_guard<std::mutex> guard(lock_);
  return versionName_;
}

bool LUIDSettings::SetVersionName(const AnsiString& name) {
  // Takes 1 to 16 printable ASCII characters without a backslash, which separates values in DICOM
  // text. A refused name leaves the stored one as it was.
  if (name.empty() || name.size() > 16) return false;
  for (const char c : name)
    if (c < ' ' || c > '~' || c == '\\') return false;
  std::lock_guard<std::mutex> guard(lock_);
  versionName_ = name;
  return true;
}

void LUIDSettings::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  encipheredRoot_ = std::string(kDefaultEncipheredRoot);
  rootKeyText_ = std::string(kDefaultRootKeyText);
  versionName_ = std::string(kDefaultVersionName);
}
