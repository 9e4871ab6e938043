// Names of DICOM UIDs for dumps and the logs of the network services.
#pragma once

#include "SysUtils/Strings.h"

namespace dicom {

// "None" for an empty UID; the name of a known UID; otherwise the UID followed directly by
// "(Unknown)". The UID is compared as a C string (a trailing NUL pad still matches).
AnsiString GetUIDName(const AnsiString& uid);

}  // namespace dicom
