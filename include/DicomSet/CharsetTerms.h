// Descriptions of the Specific Character Set defined terms, for dumps and messages.
#pragma once

#include "SysUtils/Strings.h"

namespace dicom {

// The description of the term ("ISO_IR 100" gives "Latin alphabet No. 1"), compared as a C
// string; an empty text for a term without a description.
AnsiString GetCharsetDescription(const AnsiString& term);

}  // namespace dicom
