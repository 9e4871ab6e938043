// Folders that hold what only this user may read (task lists, spilled data, recordings).
#pragma once

#include "SysUtils/Strings.h"

// Creates the folder and its missing parents (as ForceDirectories) and makes the folder itself
// accessible to its owner only (0700). False, with a log record, when it cannot.
bool ForcePrivateDirectories(const WideString& path);
