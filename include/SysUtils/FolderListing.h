// The entries of one folder, for walks that decide entry by entry what to do, and its first-level
// sub-folders with their creation times, for code that treats each sub-folder as one unit of work
// (a study written by another program).
#pragma once

#include <vector>

#include "SysUtils/DateTime.h"
#include "SysUtils/Strings.h"

struct LFolderItem {
  WideString name;
  bool folder = false;        // a real folder
  bool linkedFolder = false;  // a link to a folder: walks do not enter it
};

// One folder's listing: its items, or why the folder could not be read.
struct LFolderItems {
  std::vector<LFolderItem> items;
  int error = 0;  // the system's error number when the folder could not be read, else 0
  // The folder is there but could not be read (no right to list it, an I/O error): whoever goes on
  // has not seen what it holds. A folder that is not there (any more) holds nothing: no failure.
  bool Failed() const;
};

// The folder's files (regular files and links to them) and folders, sorted by name so that walks
// are repeatable; no items, and the error, when the folder cannot be read. A FIFO, a socket, a
// device or a dangling link is left out: a walk that reads what it lists would wait on it or read
// it without end.
[[nodiscard]] LFolderItems ListFolderItems(const WideString& folder);

struct LFolderInfo {
  WideString name;
  // Local time. Where the file system keeps no creation time, the time of the folder's last status
  // change stands in for it.
  LDateTime created;
};

// The sub-folders directly below folder (links to folders left out), in name order; empty when the
// folder cannot be read.
std::vector<LFolderInfo> ListFirstLevelFolders(const WideString& folder);
