// uninstall: removes the installed product. Run from the installation it starts a copy of itself
// from the temporary folder and ends; the copy shows the uninstall window (on the terminal).
#include <cstdlib>

#include "SysUtils/FileLogger.h"
#include "TerminalFrontEnd.h"
#include "UnInstallApp.h"

int main() {
  CUnInstallApp app;
  app.SetWindowObserver([](LUninstallWnd& window) { AttachTerminalFrontEnd(window); });
  const int code = app.InitInstance();
  LFileLogger::Instance().FlushQueued();
  // The copy leaves nothing in the temporary folder; its logs go with it, after the last record.
  CUnInstallApp::RemoveCopyFolder(app.FinishedCopyFolder());
  // The reader of standard input may still wait for a line: end without unwinding it.
  std::_Exit(code);
}
