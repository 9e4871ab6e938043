// Checks of UIDs received from peers before they name anything.
#pragma once

#include "SysUtils/Strings.h"

// 1 to 64 characters of digits and dots, no empty component (no leading, trailing or double dot)
// and no component of several digits that starts with "0".
bool IsWellFormedUID(const AnsiString& uid);
