// Reading a folder's entries and removing empty folders, over POSIX. Paths are UTF-8 with "/".
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class EntryKind {
  kFile,          // a regular file, or a link to one
  kFolder,        // a real folder
  kLinkedFolder,  // a symbolic link to a folder: neither walked into nor removed
  kOther,         // a FIFO, a socket, a device, a dangling link or a link to one of them: not a file
                  // to read (an open or a read of it may wait for ever)
};

struct FolderEntry {
  std::string name;
  EntryKind kind;
};

// The folder's entries except "." and "..", sorted by name (byte order), so walks are repeatable.
// Returns 0, or the errno value when the folder cannot be read.
int ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);
// Removes an empty folder; 0 or the errno value.
int RemoveEmptyFolder(const std::string& path);

}  // namespace platform
