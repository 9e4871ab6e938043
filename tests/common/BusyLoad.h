// Test helper: a load generator beside a test that must hold on a busy machine: a few shell loops
// that spin on the processor until the object goes, each ended by its own process id.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

class BusyLoad {
 public:
  explicit BusyLoad(int processes) {
    char sh[] = "/bin/sh", c[] = "-c", loop[] = "while :; do :; done";
    char* argv[] = {sh, c, loop, nullptr};
    for (int i = 0; i < processes; ++i) {
      pid_t pid = 0;
      if (::posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
    }
  }
  ~BusyLoad() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

  size_t Running() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};
