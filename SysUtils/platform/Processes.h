// The process list, program paths of processes and starting programs, over /proc and
// posix_spawn. Programs are always started from an argument vector, never through a shell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The ids of the running processes (the numeric entries of /proc). Returns 0 or an errno value.
int ListProcessIds(std::vector<uint32_t>& ids);
// The program file of the process (/proc/<pid>/exe); empty when it cannot be read (a process of
// another user, a kernel thread, a process that has ended).
std::string ProcessProgramPath(uint32_t pid);

// Starts argv[0] with the arguments (searched on PATH when it holds no "/"), in the caller's folder
// and environment, with no descriptor above standard error inherited. Returns 0 and the child's
// id, or the errno value of the failure.
int StartProcess(const std::vector<std::string>& argv, int& pid);
// Waits until the child ends or the time-out passes; true when it ended. A child still running
// then is reaped in the background when it ends.
bool WaitForProcess(int pid, int64_t timeoutMs);
// Reaps the child in the background when it ends, so no finished child stays a zombie; then calls
// ended (when given) on that background thread, also when another wait reaped the child first.
void ReapInBackground(int pid, std::function<void()> ended = {});

}  // namespace platform
