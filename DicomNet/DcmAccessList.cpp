/*
 * Holds the AE titles and IP addresses of an access list and answers membership questions. Titles
 * are compared without regard to case, addresses as exact text.
 */
#include "DicomNet/DcmAccessList.h"

#include "SysUtils/IniFileConfig.h"
#include "SysUtils/StringList.h"

bool LDcmAccessList::ContainsAETitle(const AnsiString& aeTitle) const {
  const AnsiString wanted = aeTitle.UpperCase();
  for (const LDcmAccessEntry& entry : Entries)
    if (entry.AETitle.UpperCase() == wanted) return true;
  return false;
}

bool LDcmAccessList::ContainsIPAddress(const AnsiString& address) const {
  for (const LDcmAccessEntry& entry : Entries)
    if (entry.IPAddress == address) return true;
  return false;
}

// Each key is an AE title and its value the address. Entries are appended, so a second load adds
// to the first, and Enabled is never switched off here.
void LDcmAccessList::LoadFromIni(const WideString& path) {
  LIniFileConfig ini;
  ini.LoadFromFile(path);
  LStringList keys;
  ini.ReadSection(u"AccessList", keys);
  for (uint32_t i = 0; i < keys.Count(); ++i) {
    const WideString key = keys.Strings(i);
    const AnsiString address = AnsiString(ini.ReadString(u"AccessList", key, u"")).TrimRight();
    Entries.push_back({AnsiString(key).TrimRight(), address});
  }
  if (!Entries.empty()) Enabled = true;
}
