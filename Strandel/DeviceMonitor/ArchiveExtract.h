// Extraction of the ZIP archives that device software leaves in its export folder. Entry names are
// outside input: "\" counts as a separator; absolute names, drive letters, empty names and ".."
// are refused; only regular files and folders are written (no links, hard links or devices), each
// under a temporary name renamed when complete, and every target must stay under the destination.
// Caps on the entry count and on the unpacked bytes stop a bomb early.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

struct LArchiveLimits {
  uint64_t maxEntries = 200000;
  uint64_t maxBytes = uint64_t{32} << 30;  // 32 GiB: far above any CT volume
};

// The limits in force: the defaults, or [DeviceImport] "ArchiveMaxEntries" and "ArchiveMaxBytes" of
// the conf/server.ini above the library's folder (else in it), read once; tests set them directly.
LArchiveLimits ArchiveLimits();
void SetArchiveLimits(const LArchiveLimits& limits);

// Extracts archive (its real path) into destination (created when missing). True when every entry
// was written; false, with one level-2 record per refused entry or one for an unreadable archive,
// otherwise. A file that already exists with other content is kept: the new one gets a suffix
// derived from the archive's path.
bool ExtractArchive(const WideString& archive, const WideString& destination);
