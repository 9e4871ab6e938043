// LUnInstallThread: the worker that removes the installation once the user has confirmed it: it
// ends the installation's running programs, deletes the desktop shortcut and the start-menu
// folder, the uninstall key and the start-up entry, then the installation folder, reporting each
// step through the shared status record. No failure stops the sequence; each is logged, and what
// is still there at the end is reported in the status record, so the window never shows a failed
// or partial removal as done.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "SysUtils/Strings.h"
#include "SysUtils/Thread.h"
#include "UninstallStatus.h"

class LUnInstallThread : public LThread {
 public:
  LUnInstallThread(std::shared_ptr<LUninstallStatus> status, WideString installFolder);

  const char* ClassName() const override { return "LUnInstallThread"; }
  void Execute() override;

  // Ends every running process whose program file is path (20 attempts). False when one still runs
  // (another user's, which this user may not end): the done page names it.
  bool TerminateProcess(const WideString& path);
  // Deletes every file below folder, then its emptied sub-folders; the folder stays. True when
  // everything went.
  bool ClearDirectory(const WideString& folder);

  // For tests: the WOW64 key paths, and a deletion that fails for the paths the predicate names.
  void SetWow64(bool wow64) { wow64_ = wow64; }
  void SetDeletionFault(std::function<bool(const WideString&)> fails) { deletionFault_ = std::move(fails); }
  // For tests: the programs the predicate names cannot be ended, as another user's could not.
  void SetEndingFault(std::function<bool(const WideString&)> fails) { endingFault_ = std::move(fails); }

 private:
  void RemoveShortcuts();
  // An existing shell folder that passes the installation folder's checks; a refusal is logged.
  static bool IsShellFolderUsable(const WideString& folder);
  void RemoveRegistryEntries();
  void RemoveInstallation(const WideString& folder);
  // Reports each place the removal cleans (the installation folder, the uninstall key, the start-up
  // value, the desktop shortcut, the start-menu folder) that is still there.
  void ReportLeftovers(const WideString& folder);

  std::shared_ptr<LUninstallStatus> status_;
  const WideString installFolder_;
  bool wow64_;
  std::function<bool(const WideString&)> deletionFault_;
  std::function<bool(const WideString&)> endingFault_;
  // The installation's programs still running after the attempts to end them.
  std::vector<WideString> stillRunning_;
};
