/*
 * Builds the registry and shell-folder paths that both the removal and the later check for
 * leftovers use, so the two look at the same places.
 */
#include "UninstallPlaces.h"

#include "SysUtils/Paths.h"
#include "SysUtils/Registry.h"

namespace {

// A blank shell folder stays empty; adding the name anyway would give the relative path
// "Vistrane.lnk", looked up in the current folder.
WideString ShellFolderEntry(LShellFolder shellFolder, const char16_t* name) {
  const WideString folder = IncludeTrailingBackslash(GetShellFolder(shellFolder));  // empty when blank
  return folder.empty() ? WideString() : folder + name;
}

}  // namespace

WideString UninstallKeyPath(bool wow64) {
  return wow64 ? u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Carvelin_is1"
               : u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Carvelin_is1";
}

WideString RunKeyPath(bool wow64) {
  return wow64 ? u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"
               : u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
}

WideString RunValuePath(bool wow64) { return RunKeyPath(wow64) + u"\\" + kRunValue; }

WideString DesktopShortcutPath() { return ShellFolderEntry(LShellFolder::CommonDesktop, kDesktopShortcut); }

WideString StartMenuFolderPath() { return ShellFolderEntry(LShellFolder::CommonPrograms, kStartMenuFolder); }
