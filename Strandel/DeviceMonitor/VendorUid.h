// The UIDs the converters build from a vendor root and vendor texts (a date, a patient or study
// number, a file name): the readable joint where every text is one UID component, else a UID
// derived from all of them (derived_uid::JoinedUid), so it is valid and no other texts give it.
#pragma once

#include <initializer_list>
#include <string_view>

#include "DicomSet/DerivedUid.h"
#include "SysUtils/Strings.h"

inline WideString VendorUid(std::initializer_list<std::string_view> parts) {
  return WideString(AnsiString(derived_uid::JoinedUid(parts)));
}
