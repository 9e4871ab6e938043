// Searching folders for files. Results are full paths, "<folder>/<name>", appended to the list in
// name order. Extensions compare without regard to ASCII case. A file is a regular file or a link
// to one: FIFOs, sockets, devices and dangling links are never listed (reading one could block).
#pragma once

#include <cstdint>

#include "SysUtils/StringList.h"
#include "SysUtils/Strings.h"

// Files of one folder (not its sub-folders):
// - a pattern holding a "." is a wildcard pattern ("*", "?") for the whole name, "*.*" meaning
//   every file; names match without regard to ASCII case;
// - otherwise, with byExtension false and a pattern, the files named "*.<pattern>";
// - otherwise every file when the pattern is empty, else (byExtension) the files whose extension
//   equals the pattern.
// Folders are never added. With maximum not 0 the search stops once that many files were added.
void FindFiles(LStringList& list, bool byExtension, WideString folder, WideString pattern, int32_t maximum);

// Files of the folder and all its sub-folders, depth first: every file when the extension is
// empty; else with mode 0 the files with that extension, with mode 1 those without it. Links to
// folders are not followed.
void FindFilesByExt(LStringList& list, WideString folder, WideString extension, int32_t mode);
// Every file of the folder and all its sub-folders, in the order of FindFilesByExt, stopping as soon
// as the list holds more than limit entries (it then ends with at most limit + 1). False when it
// stopped early.
bool FindFilesUpTo(LStringList& list, WideString folder, uint32_t limit);
