// CUnInstallApp: the uninstaller's start-up. It finds the installation through the installer's
// uninstall key; run from anywhere but the temporary folder it copies itself into a new private
// folder there and starts that copy (so that no running program holds the installation folder);
// the copy shows the uninstall window and runs it until it closes.
#pragma once

#include <functional>

#include "SysUtils/Strings.h"

class LUninstallWnd;

class CUnInstallApp {
 public:
  // The whole start-up; returns the program's exit code.
  int InitInstance();

  // The user's temporary folder (TMPDIR, else "/tmp"), without a trailing separator.
  static WideString TemporaryFolder();
  // True when the program runs from below the temporary folder (it is the copy).
  static bool RunsFromTemporaryFolder(const WideString& self, const WideString& temporary);
  // Copies the program into a new private folder under temporary, checks the copy and starts it
  // with the temporary folder as working folder. False (logged) when any step fails.
  static bool StartCopy(const WideString& self, const WideString& temporary);

  // The copy's private folder when self is the copy StartCopy made, else empty.
  static WideString CopyFolder(const WideString& self, const WideString& temporary);
  // Removes the copy's folder with everything in it (the program and its logs). True when it is gone.
  static bool RemoveCopyFolder(const WideString& folder);
  // Set once the copy's window has closed: the folder to remove when the program ends.
  const WideString& FinishedCopyFolder() const { return copyFolder_; }

  // Told once the window exists, before its loop runs (the terminal front-end attaches here).
  void SetWindowObserver(std::function<void(LUninstallWnd&)> observer) { windowObserver_ = std::move(observer); }

 private:
  int RunWindow(const WideString& installFolder);

  static constexpr const char16_t* kCopyFolderPrefix = u"uninstall.";

  std::function<void(LUninstallWnd&)> windowObserver_;
  WideString copyFolder_;
};
