/*
 * Remembers a hive and a path, and reads text values there once Open has found the key.
 */
#include "RegistryKey.h"

bool LRegistryKey::Open(LRegistryHive hive, const WideString& keyPath) {
  hive_ = hive;
  path_ = keyPath;
  opened_ = RegistryKeyExists(hive, keyPath);
  return opened_;
}

WideString LRegistryKey::ReadValue(const WideString& name) const {
  WideString value;
  // The limit counts the terminator: 259 characters are returned, 260 read as empty.
  if (!opened_ || !RegistryReadValue(hive_, path_, name, value) || value.size() >= kValueRoom) return WideString();
  return value;
}
