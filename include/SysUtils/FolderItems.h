// The entries of one folder, for walks that decide entry by entry what to do.
#pragma once

#include <vector>

#include "SysUtils/Strings.h"

struct LFolderItem {
  WideString name;
  bool folder = false;        // a real folder
  bool linkedFolder = false;  // a link to a folder: walks do not enter it
};

// The folder's entries except "." and "..", sorted by name so that walks are repeatable; empty when
// the folder cannot be read.
std::vector<LFolderItem> ListFolderItems(const WideString& folder);
