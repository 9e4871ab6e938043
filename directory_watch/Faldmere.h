// The Faldmere program: checks its start (single instance, command word), reads the folder and the
// mode to watch from the host's settings file beside it, and hands them to its watcher thread.
#pragma once

#include "SysUtils/MutexObject.h"
#include "SysUtils/Strings.h"

class CBremwickDlg {
 public:
  // programFolder: the program's own folder; commandLine: the text after the program's name.
  CBremwickDlg(WideString programFolder, WideString commandLine);

  // The start-up checks: false (with the reason logged) when another instance runs or the command
  // line is not "build" followed by at least one more word.
  bool OnInitDialog();
  // The first call starts the watcher on the folder of the settings; later calls do nothing.
  void OnTimer();

 private:
  const WideString programFolder_;
  const WideString commandLine_;
  LMutexObject mutex_;
  WideString commandWord_;
  WideString listenPath_;
  WideString listenMode_;
  int32_t started_ = 0;
};
