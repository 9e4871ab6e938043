/*
 * Chooses between two runs of the same program by its own path. InitInstance reads the
 * installation folder from the registry and moves to the temporary folder, then either starts a
 * copy there and ends, or runs the window's message loop. Only after that loop does it set
 * copyFolder_, which the caller hands to RemoveCopyFolder once its last log records are written.
 */
#include "UnInstallApp.h"

#include <cstdlib>

#include "DUIWnd.h"
#include "RegistryKey.h"
#include "SysUtils/Log.h"
#include "SysUtils/MessageLoop.h"
#include "SysUtils/Paths.h"
#include "SysUtils/PrivateFolder.h"
#include "SysUtils/ProgramStart.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/TreeRemoval.h"
#include "UninstallPlaces.h"
#include "UninstallWnd.h"

// A TMPDIR that is unset, empty or relative gives way to "/tmp". "/var/tmp//" becomes "/var/tmp",
// while "/" keeps its only character.
WideString CUnInstallApp::TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  WideString folder = FromOsPath(tmp && *tmp == '/' ? tmp : "/tmp");
  while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  return folder;
}

// The separator in the prefix keeps "/tmpfiles/x" from counting as below "/tmp"; the root already
// ends in one.
bool CUnInstallApp::RunsFromTemporaryFolder(const WideString& self, const WideString& temporary) {
  const WideString prefix = temporary == u"/" ? temporary : temporary + u"/";
  return self.size() > prefix.size() && self.compare(0, prefix.size(), prefix) == 0;
}

bool CUnInstallApp::StartCopy(const WideString& self, const WideString& temporary) {
  // A fresh private folder: nobody else can have put a program where the copy goes.
  const WideString folder = CreatePrivateFolderIn(temporary, kCopyFolderPrefix);
  if (folder.empty()) return false;
  const WideString copy = folder + u"/" + ExtractFileName(self);
  if (!CopyFilePrivate(self, copy)) return false;
  uint32_t pid = 0;
  if (const int error = StartProgram({copy}, pid); error != 0) {
    Log(2, u"CmdExcute", u"\"" + copy + u"\"" + GetLastErrorTextW(error));
    return false;
  }
  return true;
}

// The result is deleted whole, so being below the temporary folder is not enough:
// "/tmp/uninstall.ab/uninstall" gives "/tmp/uninstall.ab", but "/tmp/tools/uninstall" gives an
// empty string.
WideString CUnInstallApp::CopyFolder(const WideString& self, const WideString& temporary) {
  if (!RunsFromTemporaryFolder(self, temporary)) return WideString();
  const WideString folder = ExtractFileDir(self);
  // Only the private folder StartCopy made: directly in the temporary folder, named by its prefix.
  const std::u16string_view prefix(kCopyFolderPrefix);
  if (ExtractFileDir(folder) != temporary || ExtractFileName(folder).compare(0, prefix.size(), prefix) != 0)
    return WideString();
  const LPathFacts facts = GetPathFacts(folder);
  return facts.isFolder && !facts.isMountPoint ? folder : WideString();
}

// Files go first, then the emptied sub-folders, then the folder itself, whose removal alone
// decides the result. An empty path, as left by a run that showed no window, is turned down at
// once.
bool CUnInstallApp::RemoveCopyFolder(const WideString& folder) {
  if (folder.empty()) return false;
  LTreeRemovalObserver quiet;
  RemoveTreeFiles(folder, quiet);
  RemoveEmptySubFolders(folder, quiet);
  return RemoveEmptyFolder(folder) == 0;
}

int CUnInstallApp::InitInstance() {
  LRegistryKey key;
  key.Open(LRegistryHive::LocalMachine, UninstallKeyPath(IsWow64()));
  const WideString installFolder = key.ReadValue(kInstallLocationValue);
  if (installFolder.empty()) return 0;

  const WideString temporary = TemporaryFolder();
  const WideString self = GetModulePath();
  // Nothing of this process may keep the installation folder in use.
  if (!SetCurrentFolder(temporary)) return 0;
  if (!RunsFromTemporaryFolder(self, temporary)) {
    StartCopy(self, temporary);
    return 0;
  }
  const int exitCode = RunWindow(installFolder);
  copyFolder_ = CopyFolder(self, temporary);
  return exitCode;
}

int CUnInstallApp::RunWindow(const WideString& installFolder) {
  auto* window = new LUninstallWnd(installFolder);
  if (!window->Create(u"Vistrane卸载", 0, 0, 800, 572)) {
    delete window;
    return 0;
  }
  const HWND hwnd = window->Handle();
  const LRect centred = CDUIWnd::CentredRect(window->Skin().width, window->Skin().height, CDUIWnd::WorkArea(), CDUIWnd::WorkArea());
  MoveWindow(hwnd, centred.left, centred.top, window->Skin().width, window->Skin().height, false);
  if (windowObserver_) windowObserver_(*window);
  LMsg msg;
  int exitCode = 0;
  // Ends with code 0 when the window is gone, or with the code in wParam when GetMessage returns
  // false.
  while (IsWindow(hwnd)) {
    if (!GetMessage(msg)) {
      exitCode = static_cast<int>(msg.wParam);
      break;
    }
    DispatchMessage(msg);
  }
  return exitCode;
}
