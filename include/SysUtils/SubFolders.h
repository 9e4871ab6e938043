// Listing and removing the sub-folders of a folder. Links to folders are neither walked into nor
// listed.
#pragma once

#include "SysUtils/StringList.h"
#include "SysUtils/Strings.h"

// Appends every sub-folder below the folder, at any depth, each one after its own sub-folders.
void ListSubFolders(WideString folder, LStringList& list);
// Removes the sub-folders of the folder, deepest first; the folder itself and every file stay.
// False when the folder does not exist or a sub-folder cannot be removed (one that holds files):
// the walk stops there, leaving that folder and everything above it.
bool RemoveSubFolders(WideString folder);
