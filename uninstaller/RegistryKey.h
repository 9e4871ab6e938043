// LRegistryKey: a registry key opened for reading one text value, as the start-up reads the
// installation folder.
#pragma once

#include "SysUtils/Registry.h"
#include "SysUtils/Strings.h"

class LRegistryKey {
 public:
  // Room for 260 characters with the terminator: longer values read as empty.
  static constexpr size_t kValueRoom = 260;

  bool Open(LRegistryHive hive, const WideString& keyPath);
  bool IsOpen() const { return opened_; }
  // The text value; empty when the key is not open, the value is missing or too long.
  WideString ReadValue(const WideString& name) const;

 private:
  LRegistryHive hive_ = LRegistryHive::LocalMachine;
  WideString path_;
  bool opened_ = false;
};
