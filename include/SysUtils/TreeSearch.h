// Looking for one file in a folder tree, stopping at the first found.
#pragma once

#include "SysUtils/Strings.h"

// True when a file whose extension equals extension (without regard to ASCII case) lies in the
// folder or any folder below it, depth first in name order. Links to folders are not entered.
bool TreeHasFileWithExtension(const WideString& folder, const WideString& extension);
