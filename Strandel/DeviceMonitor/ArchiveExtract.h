// Extraction of the ZIP archives that device software leaves in its export folder. Entry names are
// outside input: "\" counts as a separator; absolute names, drive letters, empty names and ".."
// are refused; only regular files and folders are written (no links, hard links or devices), and
// every folder on the way to a target must be a real folder under the destination before anything
// is created in it. An archive is extracted whole or not at all: entries go to temporary names
// that are renamed only once every entry has been read without a fault (a bad CRC included), so
// the upload never meets part of a damaged or stopped archive. Caps on the entry count, the
// unpacked bytes and the unpacked-to-packed ratio, and a reserve of free disk space, stop a bomb.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "SysUtils/Strings.h"

struct LArchiveLimits {
  uint64_t maxEntries = 20000;
  uint64_t maxBytes = uint64_t{8} << 30;  // 8 GiB: far above any CT volume
  // Unpacked bytes per packed byte, checked once more than kRatioFloorBytes are unpacked: DICOM
  // volumes pack a few times, a bomb a thousand times.
  uint64_t maxRatio = 100;
  uint64_t minFreeBytes = uint64_t{256} << 20;  // left free on the destination's file system
};

// The limits in force: the defaults, or [DeviceImport] "ArchiveMaxEntries" and "ArchiveMaxBytes" of
// the conf/server.ini above the library's folder (else in it), read once; tests set them directly.
LArchiveLimits ArchiveLimits();
void SetArchiveLimits(const LArchiveLimits& limits);

// What became of one extraction: every entry written; refused for what the archive holds (it
// cannot be read as an archive, a checksum does not match, an entry is refused, a cap is passed),
// which another try of the same file meets again; or not written (the destination cannot take it,
// the disk is too full, the extraction was stopped), which a later try may get past.
enum class LExtraction : uint8_t { kExtracted, kDamaged, kNotWritten };

// Extracts archive (its real path) into destination (created when missing), with a level-2
// record for the refused entry, the fault or an unreadable archive, and nothing of the archive
// left behind, unless every entry was written. stopRequested, when given, is asked between
// blocks: true ends the extraction as not written. A file that already exists with other content
// is kept: the new one gets a suffix derived from the archive's path.
LExtraction ExtractArchive(const WideString& archive, const WideString& destination,
                           const std::function<bool()>& stopRequested = {});

// An entry's name: its UTF-8 form when the archive gives a valid one (utf8 may be null), else its
// raw bytes (null for none), read as UTF-8 when they are valid UTF-8 and as GB18030 otherwise
// (Windows software writes names in its code page without the UTF-8 flag).
WideString ArchiveEntryName(const char* utf8, const char* raw);
// The path components of an entry name, empty and "." parts dropped; none when the name is
// refused.
std::vector<WideString> ArchiveEntryComponents(const WideString& name);
