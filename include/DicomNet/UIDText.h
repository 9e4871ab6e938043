// Checks of UIDs received from peers before they name anything.
#pragma once

#include <cstddef>

#include "SysUtils/Strings.h"

constexpr size_t kMaxReceivedUidLength = 64;

// 1 to 64 characters of digits and dots with no empty component (no leading, trailing or double
// dot). A component may start with "0" (devices in the field write "...19940822.083000"). So the
// UID is safe as a file-name part as it is: no "/", never "." or "..", no leading dot.
bool IsWellFormedUID(const AnsiString& uid);
