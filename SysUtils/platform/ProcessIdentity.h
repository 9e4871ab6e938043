// Process and thread numbers as the log records carry them, and the read-only test of the folder a
// module was started from. Used only inside SysUtils.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

uint32_t CurrentProcessId();
// The kernel's number of the calling thread (what tools such as top and gdb show).
uint32_t CurrentThreadId();
// True when the folder lies on a file system mounted read-only (the stand-in for a module run from
// a CD-ROM drive); false when it cannot be told.
bool IsOnReadOnlyFileSystem(const std::string& folder);

}  // namespace platform
