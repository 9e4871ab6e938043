// Temporary files, the user's local data folder and the length of a file.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

// A new empty file "lw*.tmp" in the system's temporary folder ($TMPDIR, else /tmp), or, with an
// extension (which brings its own dot, ".xml"), the same file renamed to that extension; an
// existing file is never taken over. Empty (and a log record) when no file can be created.
WideString CreateTempFile(WideString extension);
// The user's local application data folder ($XDG_DATA_HOME, else ~/.local/share) with a trailing
// "/"; empty when the user has no home folder.
WideString GetSpecialFolderPath();
// The file's length in bytes (its low 32 bits); throws when the file cannot be opened.
uint32_t GetFileLength(WideString path);
