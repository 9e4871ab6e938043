// One version of a file that other processes replace by renaming a new file over it (atomic
// rewrites): a reader that acts on what it read removes that version only, never a newer one
// written meanwhile.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

struct LFileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  // A rewrite in place keeps the inode: size and time tell it.
  int64_t size = 0;
  int64_t modifiedNs = 0;
  bool Valid() const { return inode != 0; }
  // The same file, not written since.
  bool operator==(const LFileVersion&) const = default;
};

// The version the path names now; an invalid one when it names nothing. Removal compares the
// file only (device and inode), not its size or time.
LFileVersion FileVersionOf(const WideString& path);
// Removes path when it is still the given version; a newer version stays in place. True when the
// given version is gone (removed here, or already removed by someone else).
bool RemoveFileVersion(const WideString& path, const LFileVersion& version);
