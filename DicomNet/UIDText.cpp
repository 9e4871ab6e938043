#include "DicomNet/UIDText.h"

#include "DicomSet/DerivedUid.h"

// The one rule of the foundation: a component of several digits never starts with "0".
bool IsWellFormedUID(const AnsiString& uid) { return derived_uid::IsValidUid(std::string_view(uid.data(), uid.size())); }
