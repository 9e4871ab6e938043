// What the device monitor asks of the device folder's tree: whether a path really lies in it
// (links resolved), whether files are still being written, and paths relative to it.
#pragma once

#include <cstdint>
#include <functional>

#include "SysUtils/Strings.h"

// The settle time: a file written within it may still be growing. Vendor software writes big
// files in many steps, seconds apart.
constexpr int64_t kSettleMs = 15000;

// True when path, with its links resolved, lies below deviceFolder (itself resolved).
bool IsDeviceFile(const WideString& path, const WideString& deviceFolder);
// True while the file was written within the (time-scaled) settle time, or carries a time still to
// come; false for a missing file, which has nothing to wait for.
bool StillBeingWritten(const WideString& path);
// Waits (polling) while StillBeingWritten(path): true once it is not, false when limitMs passes
// first or going() turns false.
bool WaitUntilWritten(const WideString& path, int64_t limitMs, const std::function<bool()>& going);
// StillBeingWritten for any file of the folder (and, with recurse, of the folders below it; links
// to folders are not entered).
bool TreeStillBeingWritten(const WideString& folder, bool recurse);
// The path below folder ("/" between names, no separator at either end) as the texts say, or
// empty when path does not lie below folder.
WideString PathBelow(const WideString& path, const WideString& folder);
// The path without separators at its end.
WideString ExcludeTrailingSeparators(WideString path);
// The path of the file that path names without regard to ASCII case in its last component
// (Windows software names "IMG1.TIF" what another file calls "IMG1.tif"): path itself when it
// exists or nothing matches, else the first match in name order.
WideString ExistingPathNoCase(const WideString& path);
