// The Faldmere program: checks its start (single instance, command word), reads the folder and the
// mode to watch from the host's settings file beside it, and hands them to its watcher thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "SysUtils/MutexObject.h"
#include "SysUtils/Strings.h"

class LDirThread;

class CBremwickDlg {
 public:
  // programFolder: the program's own folder; commandLine: the text after the program's name.
  CBremwickDlg(WideString programFolder, WideString commandLine);

  // The start-up checks: false (with the reason logged) when another instance runs or the command
  // line is not "build" followed by at least one more word. A word kMissedSinceOption<ms> asks the
  // watch to report first what changed since then.
  bool OnInitDialog();
  // The first call starts the watcher on the folder of the settings; later calls do nothing.
  void OnTimer();
  // The program is asked to end: the watcher writes the tasks of every change made so far and
  // ends. Waits for that at most waitMs; false when the watcher had not ended by then. The tasks
  // still unwritten then, or that the disk refused, are kept for the next start.
  bool OnEnd(int64_t waitMs);

 private:
  const WideString programFolder_;
  const WideString commandLine_;
  LMutexObject mutex_;
  WideString commandWord_;
  WideString listenPath_;
  WideString listenMode_;
  std::optional<std::chrono::system_clock::time_point> missedSince_;
  int32_t started_ = 0;
  LDirThread* watcher_ = nullptr;  // set by the first OnTimer
};
