// Ending a running program by its program file. The process is pinned before it is checked, so
// the signal can only reach the process whose program file was seen to be the path, even when its
// id is reused in between.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

enum class LProcessEnding {
  NoneRunning,  // no running process has that program file
  Ended,        // one was ended (and reaped, when it was our child)
  NotEnded,     // one was found but could not be signalled, or still ran when the wait was over
};

// Finds one running process whose program file is exactly path ("\" taken as "/"), checks its
// program file again right before the signal, ends it at once (as a forced termination does) and
// waits at most waitMs for it to be gone. errorCode receives the system's error code of a failed
// signal (0 otherwise). With a graceMs above 0 the process is first asked to end (SIGTERM) and
// given graceMs to finish its work; only one still running then is ended at once.
LProcessEnding EndProcessByPath(const WideString& path, int64_t waitMs, int& errorCode, int64_t graceMs = 0);
// The same for the process pid, which is ended only while its program file is still path.
LProcessEnding EndProcessById(uint32_t pid, const WideString& path, int64_t waitMs, int& errorCode,
                              int64_t graceMs = 0);
