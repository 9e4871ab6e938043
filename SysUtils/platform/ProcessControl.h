// Asking after and ending processes by id: the stand-ins for opening a process to test it and
// terminating it by force.
#pragma once

#include <cstdint>

namespace platform {

// True while the process runs (an ended process that nobody has reaped yet counts as gone).
bool ProcessExists(uint32_t pid);
// Ends the process at once (SIGKILL); true when the signal was delivered.
bool KillProcess(uint32_t pid);
// Ends the calling process at once with the exit code: no destructors, no exit handlers.
[[noreturn]] void EndProcessNow(int32_t exitCode);

}  // namespace platform
