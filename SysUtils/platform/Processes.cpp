/*
 * Lists processes through /proc, starts children and collects their exit. A child from
 * StartProcess must be reaped, either by WaitForProcess or by ReapInBackground; WaitForProcess
 * hands the child to the latter when its time runs out. ReapNow serves both and treats a child
 * that is already gone as reaped, so the two can overlap.
 */
#include "platform/Processes.h"

#include <dirent.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

extern char** environ;

namespace platform {

namespace {

bool ParsePid(const char* name, uint32_t& pid) {
  if (*name == '\0') return false;
  uint64_t value = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Tested after every digit, so the 64-bit value cannot overflow before a long name is refused.
    if (value > UINT32_MAX) return false;
  }
  pid = static_cast<uint32_t>(value);
  return pid != 0;
}

// True once the child has been reaped (or is no child of ours any more).
bool ReapNow(int pid, bool block) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (done == pid) return true;
    // Happens only without blocking: the child exists but is still running.
    if (done == 0) return false;
    if (errno == EINTR) continue;
    return true;  // ECHILD: nothing left to wait for
  }
}

}  // namespace

int ListProcessIds(std::vector<uint32_t>& ids) {
  ids.clear();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return errno;
  while (const dirent* entry = ::readdir(dir.get())) {
    uint32_t pid = 0;
    if (ParsePid(entry->d_name, pid)) ids.push_back(pid);
  }
  return 0;
}

std::string ProcessProgramPath(uint32_t pid) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer));
  // A result that fills the buffer may have been cut off, so it is dropped rather than returned as
  // a wrong path.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buffer)) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

int StartProcess(const std::vector<std::string>& argv, int& pid) {
  if (argv.empty() || argv[0].empty()) return ENOENT;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow the strings in argv, which outlive the spawn call; posix_spawn does not
  // change them.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (const int error = ::posix_spawn_file_actions_init(&actions); error != 0) return error;
  // Closes descriptors from 3 up in the child, leaving standard input, output and error.
  int error = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  if (error == 0) {
    const bool searchPath = argv[0].find('/') == std::string::npos;
    error = searchPath ? ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ)
                       : ::posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
  }
  ::posix_spawn_file_actions_destroy(&actions);
  if (error == 0) pid = child;
  return error;
}

bool WaitForProcess(int pid, int64_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Opened before the first reap, while even an ended child still holds its id. If this fails, the
  // loop below checks every 20 ms at most.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  for (;;) {
    // Comes before the time check, so a time-out of 0 still notices a child that has already
    // ended.
    if (ReapNow(pid, false)) {
      ended = true;
      break;
    }
    // Worked out anew on each round, so a poll that is interrupted or capped does not move the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      // Readable once the child has ended; poll's time-out is an int of milliseconds.
      pollfd entry{pidfd, POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(20)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  if (!ended) ReapInBackground(pid);
  return ended;
}

void ReapInBackground(int pid, std::function<void()> ended) {
  try {
    // The thread is detached and owns copies of the id and the callback, so what the callback
    // refers to must outlive the caller's scope.
    std::thread([pid, ended = std::move(ended)] {
      ReapNow(pid, true);
      if (ended) ended();
    }).detach();
  } catch (...) {
    // No thread to spare: the child stays a zombie until the process ends, which does no harm
    // beyond its table slot.
  }
}

}  // namespace platform
