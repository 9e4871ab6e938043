// The work server's patient records turned into the items of the patient list (message 320).
#pragma once

#include <cstdint>
#include <map>

#include "SysUtils/JSON.h"
#include "SysUtils/Strings.h"

namespace patientlist {

// The search text without the wildcards the clinic search does not take.
WideString WithoutWildcards(const WideString& text);
// One record of the clinic list into the output list, unless its patient (keyed by its other
// patient ID in added) was added before.
void AddClinicRecord(LJSON& record, LJSON& list, std::map<WideString, WideString>& added, int32_t currentYear);
// Sets the ages of a list item from its birthday text when it reads as a date.
void SetBirthDate(LJSON& item, const WideString& birthday, int32_t currentYear);

}  // namespace patientlist
