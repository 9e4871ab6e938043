#include "DicomNet/UIDText.h"

// Leading zeros are taken: older devices write them, and other archives store such objects. The
// UIDs this system makes follow the strict rule (derived_uid::IsValidUid) instead.
bool IsWellFormedUID(const AnsiString& uid) {
  if (uid.empty() || uid.size() > kMaxReceivedUidLength) return false;
  bool componentEmpty = true;
  for (const char c : uid) {
    if (c == '.') {
      if (componentEmpty) return false;
      componentEmpty = true;
    } else if (c >= '0' && c <= '9') {
      componentEmpty = false;
    } else {
      return false;
    }
  }
  return !componentEmpty;
}
