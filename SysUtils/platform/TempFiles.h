// The system's temporary folder, unique new files and the user's local data folder, over POSIX.
// Paths are UTF-8 with "/".
#pragma once

#include <string>

namespace platform {

// $TMPDIR when it names an absolute path, else "/tmp"; no trailing "/".
std::string TempFolderPath();
// Creates a new empty file "<folder>/<prefix>XXXXXX<suffix>" that did not exist before (mode 0600).
// Returns 0 and its path, or an errno value.
int CreateUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix, std::string& path);
// Renames from to to, failing with EEXIST rather than replacing an existing entry. 0 or errno.
int RenameNoReplace(const std::string& from, const std::string& to);
// The user's local application data: $XDG_DATA_HOME when absolute, else "<home>/.local/share"
// (home from $HOME, else the password database). Empty when no home is known.
std::string LocalDataFolderPath();

}  // namespace platform
