// Removing the content of a folder tree without ever leaving it: every step works on descriptors
// opened without following links, so a link inside the tree is removed as a link (its target is
// never touched), and a folder that is another mount (a file system of its own, or a bind mount of
// any folder, also one of the same file system) is not entered.
#pragma once

#include <functional>

#include "SysUtils/Strings.h"

// What a path names, looked at without following a link in its last component.
struct LPathFacts {
  bool exists = false;
  bool isLink = false;
  bool isFolder = false;      // a real folder (never a link to one)
  bool isMountPoint = false;  // the root of a mount (bind mounts included), or "/"
};
LPathFacts GetPathFacts(const WideString& path);

// Told of each file (any entry that is not a folder, links included) before it is deleted.
class LTreeRemovalObserver {
 public:
  virtual ~LTreeRemovalObserver() = default;
  // Return false to count the entry as not deletable (error code EPERM) without deleting it.
  virtual bool BeforeDelete(const WideString& path) { return true; }
  // An entry could not be deleted (or a folder could not be entered or removed); errorCode is the
  // system's error code.
  virtual void OnFailure(int errorCode, const WideString& path) {}
};

// Deletes every file below folder, at any depth; folders stay. True when every file went; false
// (after telling the observer of each failure) when one did not, or when folder is not a real
// folder. Folders that are other mounts are not entered (a failure, EXDEV).
bool RemoveTreeFiles(const WideString& folder, LTreeRemovalObserver& observer);
// Removes the empty sub-folders below folder, each after its own sub-folders; the folder itself
// stays. Stops at the first that cannot be removed (told to the observer) and returns false.
bool RemoveEmptySubFolders(const WideString& folder, LTreeRemovalObserver& observer);
// Removes the folder itself when it is empty and a real folder (a link is never removed here).
// Returns 0 or the system's error code.
int RemoveEmptyFolder(const WideString& folder);
// Deletes one entry that is not a folder (a link is deleted, never its target). Returns 0 or the
// system's error code.
int RemoveFileEntry(const WideString& path);

// RemoveEmptyFolder with its failure logged (level 2, tag "RemoveDir", "RemoveDirectory() failed
// with error %s"). True when the folder is gone, also when it was not a folder to begin with.
bool RemoveDir(const WideString& folder);
