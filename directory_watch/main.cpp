// Faldmere: watches one device export folder and writes a task file per change for the device
// monitor of the shared library. It has no window; it runs until it is asked to end (SIGTERM or
// SIGINT), and then first writes the tasks of the changes made before.
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "Faldmere.h"
#include "SysUtils/FileLogger.h"
#include "SysUtils/FolderWatch.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"

namespace {

// The watcher gets its folder half a second after the start, when the program has settled.
constexpr int64_t kFirstTickMs = 500;

}  // namespace

int main(int argc, char** argv) {
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGTERM);
  sigaddset(&endSignals, SIGINT);
  // Blocked before any thread starts, so that only the wait below receives them.
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

  WideString commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += u" ";
    commandLine += FromOsPath(argv[i]);
  }
  int status = 0;
  {
    CBremwickDlg dialog(ExtractFileDir(GetModulePath()), commandLine);
    if (dialog.OnInitDialog()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(kFirstTickMs)));
      dialog.OnTimer();
      int received = 0;
      sigwait(&endSignals, &received);
      dialog.OnEnd(ScaledMs(kWatcherEndWaitMs));
    }
    LFileLogger::Instance().FlushQueued();
  }
  // The watcher thread may be blocked in a wait; end the process without unwinding it.
  std::_Exit(status);
}
