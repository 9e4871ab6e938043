/*
 * Tests for and ends processes by id, reading the state from /proc and using SIGKILL for another
 * process or _exit for the caller.
 */
#include "platform/ProcessControl.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace platform {

bool ProcessExists(uint32_t pid) {
  if (pid == 0) return false;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return false;
  char buffer[512] = {0};
  const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  std::fclose(file);
  // "pid (name) state ...": the name may hold blanks and parentheses, the state follows the last ")".
  const std::string stat(buffer, n);
  // In "42 (a) b) S 1" the last parenthesis is at index 7, so the state S is at 9.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

// Id 0 is refused because kill would signal the caller's whole process group.
bool KillProcess(uint32_t pid) { return pid != 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

void EndProcessNow(int32_t exitCode) { ::_exit(exitCode); }

}  // namespace platform
