// LDcmAccessList: the peers an SCP lets in, by AE title and address. It binds only while enabled.
#pragma once

#include "SysUtils/Strings.h"
#include "SysUtils/Vector.h"

class LDcmAccessEntry {
 public:
  AnsiString AETitle;
  AnsiString IPAddress;
};

class LDcmAccessList {
 public:
  LVector<LDcmAccessEntry> Entries;
  bool Enabled = false;

  bool IsEnabled() const { return Enabled; }
  // AE titles compare without regard to ASCII letter case.
  bool ContainsAETitle(const AnsiString& aeTitle) const;
  // Addresses compare exactly.
  bool ContainsIPAddress(const AnsiString& address) const;
};
