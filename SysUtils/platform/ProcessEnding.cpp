/*
 * Ends a process only if it runs the expected program file. Both entry points clear errorCode,
 * convert the path and leave the work to EndPinned, which pins the process with a pidfd, asks with
 * SIGTERM if a grace time is given and then uses SIGKILL. EndProcessByPath tries the listed ids in
 * turn; EndProcessById tries one.
 */
#include "SysUtils/ProcessEnding.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <vector>

#include "Processes.h"
#include "SysUtils/Paths.h"

namespace {

int OpenPidFd(uint32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

int SignalPidFd(int pidfd, int signal) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0 ? 0 : errno;
}

// Waits until the pinned process has ended; reaps it when it is our child.
bool WaitForEnd(int pidfd, uint32_t pid, int64_t waitMs) {
  pollfd entry{pidfd, POLLIN, 0};
  // A pidfd becomes readable when its process ends. The cap keeps a long wait within poll's int.
  const int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(waitMs, INT_MAX)));
  if (ready <= 0) return false;
  int status = 0;
  // For a process that is not our child this fails with ECHILD, which is ignored: the end is
  // already known.
  while (::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

namespace {

// Ends pid when its program file is wanted; NoneRunning when it is not (or has ended).
LProcessEnding EndPinned(uint32_t pid, const std::string& wanted, int64_t waitMs, int64_t graceMs, int& errorCode) {
  // Leaves out the calling process, which may itself run the wanted program.
  if (pid == 0 || pid == static_cast<uint32_t>(::getpid()) || platform::ProcessProgramPath(pid) != wanted)
    return LProcessEnding::NoneRunning;
  const int pidfd = OpenPidFd(pid);
  if (pidfd < 0) return LProcessEnding::NoneRunning;  // ended meanwhile
  // The descriptor pins the process: if the id now names another program, it is not ours.
  if (platform::ProcessProgramPath(pid) != wanted) {
    ::close(pidfd);
    return LProcessEnding::NoneRunning;
  }
  // If SIGTERM cannot be sent or the grace time runs out, control falls through to SIGKILL.
  if (graceMs > 0 && SignalPidFd(pidfd, SIGTERM) == 0 && WaitForEnd(pidfd, pid, graceMs)) {
    ::close(pidfd);
    return LProcessEnding::Ended;
  }
  errorCode = SignalPidFd(pidfd, SIGKILL);
  // NotEnded with errorCode 0 means the signal was sent but the end was not seen within waitMs.
  const bool ended = errorCode == 0 && WaitForEnd(pidfd, pid, waitMs);
  ::close(pidfd);
  return ended ? LProcessEnding::Ended : LProcessEnding::NotEnded;
}

}  // namespace

LProcessEnding EndProcessByPath(const WideString& path, int64_t waitMs, int& errorCode, int64_t graceMs) {
  errorCode = 0;
  const std::string wanted = ToOsPath(path);
  if (wanted.empty()) return LProcessEnding::NoneRunning;
  std::vector<uint32_t> ids;
  if (platform::ListProcessIds(ids) != 0) return LProcessEnding::NoneRunning;
  for (uint32_t pid : ids) {
    const LProcessEnding result = EndPinned(pid, wanted, waitMs, graceMs, errorCode);
    // Stops at the first process that matched, ended or not, so one call deals with at most one.
    if (result != LProcessEnding::NoneRunning) return result;
  }
  return LProcessEnding::NoneRunning;
}

LProcessEnding EndProcessById(uint32_t pid, const WideString& path, int64_t waitMs, int& errorCode,
                              int64_t graceMs) {
  errorCode = 0;
  const std::string wanted = ToOsPath(path);
  return wanted.empty() ? LProcessEnding::NoneRunning : EndPinned(pid, wanted, waitMs, graceMs, errorCode);
}
