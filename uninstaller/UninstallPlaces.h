// Where the installer of the product left its traces: the registry keys and the names of the
// programs, shortcut and start-menu folder the uninstaller ends or removes.
#pragma once

#include "SysUtils/Strings.h"

// The installer's uninstall key under HKEY_LOCAL_MACHINE (its WOW64 form for a 32-bit program on
// a 64-bit system); its value "InstallLocation" names the installation folder.
WideString UninstallKeyPath(bool wow64);
// The key whose value "Carvelin" starts the host program at log-on.
WideString RunKeyPath(bool wow64);
// That value named as one path, as it is reported when it could not be removed.
WideString RunValuePath(bool wow64);
// The desktop shortcut and the start-menu folder in the shell folders the registry names; empty
// when that shell folder is not set (an empty folder path would name the root).
WideString DesktopShortcutPath();
WideString StartMenuFolderPath();

constexpr char16_t kInstallLocationValue[] = u"InstallLocation";
constexpr char16_t kRunValue[] = u"Carvelin";
constexpr char16_t kStartMenuFolder[] = u"Carvelin";
constexpr char16_t kDesktopShortcut[] = u"Vistrane.lnk";
// The programs of the installation that may still run while it is removed.
constexpr const char16_t* kRunningPrograms[] = {u"7z", u"Carvelin", u"Faldmere"};
// The uninstaller's own program file, which every installation folder holds.
constexpr char16_t kUninstallerProgram[] = u"uninstall";
