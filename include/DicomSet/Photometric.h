// Photometric interpretation codes of image records: 0 MONOCHROME1, 1 MONOCHROME2, 2 RGB, 3 YBR
// and 4 for the empty name.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

namespace dicom {

// The name of the code; "" for a code outside the table.
AnsiString PhotometricToName(uint32_t code);
// The code whose name equals name without regard to ASCII letter case; 1 (MONOCHROME2) when no
// name matches. The empty name is code 4.
uint32_t PhotometricFromName(const AnsiString& name);

}  // namespace dicom
