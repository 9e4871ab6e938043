// Whole-file copies for folders that other threads or programs scan: the bytes go to a temporary
// file beside the target (its name ends in ".tmp", so scans for a file type pass it by) that is
// renamed over the target once complete, so no reader ever meets a half-written copy.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

// Copies from over to (replacing it). False when the source cannot be read or the target written;
// error then receives the system's error code (for GetLastErrorTextW) and no temporary file stays.
bool CopyFileWhole(const WideString& from, const WideString& to, int32_t* error = nullptr);
// True when both files can be read and hold the same bytes.
bool SameFileContent(const WideString& first, const WideString& second);
