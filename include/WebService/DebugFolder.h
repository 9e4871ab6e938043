// The debug folder: where the local debug store keeps its objects, where the web API client
// records and replays exchanges in development and debug mode, and where the stored-object reader
// keeps local copies. A process setting; the default is "debug" beside the library
// ("<module folder>/debug").
#pragma once

#include "SysUtils/Strings.h"

WideString GetDebugFolder();
// An empty folder restores the default. Set once at start, before the first client is made.
void SetDebugFolder(const WideString& folder);
