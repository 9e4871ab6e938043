#include "DicomNet/DcmAccessList.h"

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
