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
  // Adds the entries of section [AccessList] of an INI file, one key per peer: the key is the AE
  // title, the value its IP address ("MODALITY1=192.168.1.20"). Enables the list when it then has
  // entries; a missing file adds nothing.
  void LoadFromIni(const WideString& path);
};
