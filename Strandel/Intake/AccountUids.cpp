/*
 * Derives the UIDs an object is stored under from those it was analysed with: per-account objects
 * get the suffix on all three, then the modality may add a child component to the study UID.
 */
#include "Strandel/AccountUids.h"

#include "DicomSet/DerivedUid.h"
#include "Strandel/UploadThread.h"

ObjectUids StoredUids(const ObjectUids& analysed, const AnsiString& modality, bool perAccount, const WideString& suffix) {
  const auto child = [](const AnsiString& uid, const char* component) {
    return AnsiString(derived_uid::ChildUid(uid, component));
  };
  const auto suffixed = [&suffix](const AnsiString& uid) {
    return AnsiString(LUploadThread::AppendUIDSuffix(WideString(uid), suffix));
  };
  ObjectUids stored = analysed;
  if (perAccount) {
    stored.study = suffixed(analysed.study);
    if (modality == "PX") stored.study = child(stored.study, "2");
    if (modality == "DX") stored.study = child(stored.study, "3");
    stored.series = suffixed(analysed.series);
    stored.instance = suffixed(analysed.instance);
    // Compared after the study has its suffix and child, since those are the values that must
    // differ in storage.
    if (stored.series == stored.study) stored.series = child(stored.series, "1");
  }
  // Applies without the per-account suffix too.
  if (modality == "CR") stored.study = child(stored.study, "4");
  return stored;
}

bool UidsPerAccount(const AnsiString& manufacturer) {
  const AnsiString maker = manufacturer.TrimRight().UpperCase();
  return maker != "KORVAL" && maker != "SAAS";
}
