// The check that keeps the uninstaller from removing a tree that is not an installation: the
// folder comes from the registry, which anyone with write access to it can point anywhere.
#pragma once

#include "SysUtils/Strings.h"

// True when folder is an absolute path of an existing real folder (not a link), without "." or
// ".." components, that is not "/", the user's home folder, a top-level folder of the system or a
// mount point (bind mounts included). Otherwise false with the reason in reason. The shell
// folders come from the registry too and get the same check.
bool IsRemovableFolder(const WideString& folder, WideString& reason);
// IsRemovableFolder, and the folder holds the file programName.
bool IsRemovableInstallFolder(const WideString& folder, const WideString& programName, WideString& reason);
