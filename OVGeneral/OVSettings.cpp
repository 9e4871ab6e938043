/*
 * Holds an identity key and an application id for the whole process, guarded by one lock. A setter
 * checks the form first and keeps the old value when it does not fit; Reset restores the defaults.
 */
#include "OVGeneral/OVSettings.h"

#include <algorithm>
#include <cctype>
#include <string>

LOVSettings& LOVSettings::Instance() {
  static LOVSettings settings;
  return settings;
}

LOVSettings::LOVSettings() { Reset(); }

AnsiString LOVSettings::IdentityKey() const {
  std::lock_guard<std::mutex> guard(lock_);
  return identityKey_;
}

AnsiString LOVSettings::ApplicationId() const {
  std::lock_guard<std::mutex> guard(lock_);
  return applicationId_;
}

bool LOVSettings::SetIdentityKey(const AnsiString& key) {
  // Exactly 16 bytes are taken.
  if (key.size() != 16) return false;
  std::lock_guard<std::mutex> guard(lock_);
  identityKey_ = key;
  return true;
}

bool LOVSettings::SetApplicationId(const AnsiString& id) {
  // The cast matters: isdigit is undefined for a negative char.
  if (id.size() != 10 || !std::all_of(id.begin(), id.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return false;
  std::lock_guard<std::mutex> guard(lock_);
  applicationId_ = id;
  return true;
}

void LOVSettings::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  identityKey_ = AnsiString(std::string(kDefaultIdentityKey));
  applicationId_ = AnsiString(std::string(kDefaultApplicationId));
}
