// A stand-in for the watcher program whose end takes nearly all the time the watcher may take:
// the end wait ran out under a backlog and the flush of the kept tasks is slow on a busy disk.
// Started as "<program> build <folder>", it writes "<folder>/waiting" once it waits for SIGTERM,
// then works for that long and writes "<folder>/ended", which a watcher ended by force never does.
#include <csignal>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "SysUtils/FolderWatch.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  sigset_t end;
  sigemptyset(&end);
  sigaddset(&end, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &end, nullptr);
  std::string folder = argv[2];
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::ofstream(folder + "waiting") << "waiting\n";
  int received = 0;
  sigwait(&end, &received);
  std::this_thread::sleep_for(std::chrono::milliseconds(kWatcherEndWaitMs + kWatcherReadWaitMs + 1500));
  std::ofstream(folder + "ended") << "ended\n";
  return 0;
}
