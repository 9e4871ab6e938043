// Test helper: a scratch library folder with a copy of Faldmere, an export folder, a shared folder
// and a lock folder of its own, with the monitor pointed at the library folder.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "Strandel/MonitorDev.h"
#include "TempFolder.h"

inline void PrepareMonitorFolders(TempFolder& folder) {
  namespace fs = std::filesystem;
  ::setenv("XDG_RUNTIME_DIR", folder.Path("run").c_str(), 1);
  fs::create_directories(folder.Path("run"));
  fs::permissions(folder.Path("run"), fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(folder.Path("lib"));
  fs::create_directories(folder.Path("export"));
  fs::create_directories(folder.Path("shared"));
  fs::copy_file(FALDMERE_PROGRAM, folder.Path("lib/Faldmere"));
  LMonitorDev::SetLibraryFolder(folder.Wide("lib"));
}
