// The device vendors the monitor imports from: the entry the user chooses, its number, the code
// that names its section in History.ini, and which converter takes which of its files in each of
// the monitor's walks. The history import, the real-time file tasks and the real-time folder walks
// all read this one table.
#pragma once

#include <array>
#include <cstdint>

#include "SysUtils/Strings.h"

// The walks that hand a vendor's files to its converters.
enum class LVendorWalk : uint8_t {
  kHistory,     // the history import's walk over the whole export folder
  kFileTask,    // a real-time task that names one file
  kFolderTask,  // each file of a real-time task's folder tree
};

// What a file is converted as; each has a history and a real-time variant where they differ.
enum class LVendorConverter : uint8_t {
  kNone,
  kDicomCopy,        // the vendor's own DICOM files, copied
  kCtArchive,        // Vatech ".ct" archive
  kPointNixArchive,  // PointNix "SLC.ZIP" / "SLC.CCT" archive
  kPointNixJpeg,     // PointNix panoramic or cephalometric image
  kGenorayJpeg,      // GENORAY panoramic or cephalometric image
  kSironaXml,        // Sirona image XML: the CT volume it describes, then its 2D image
  kSirona4Volume,    // Sirona 4 DICOM file (an X-Ray 3D volume is split)
  kKavoVolume,       // Kavo Enhanced CT volume (a file without extension)
};

// The converters of 2D images (one DICOM file per image), which the history import records image
// by image.
constexpr bool ConvertsImages(LVendorConverter converter) {
  return converter == LVendorConverter::kPointNixJpeg || converter == LVendorConverter::kGenorayJpeg ||
         converter == LVendorConverter::kSironaXml;
}

// One converter for the files of one extension (lower-case, without the dot); null: every file.
struct LVendorRule {
  const char16_t* extension = nullptr;
  LVendorConverter converter = LVendorConverter::kNone;
};
using LVendorRules = std::array<LVendorRule, 3>;

struct LVendor {
  const char16_t* entry = u"";
  int32_t vendor = 0;
  const char16_t* code = u"";
  LVendorRules history{};
  LVendorRules fileTask{};
  LVendorRules folderTask{};
  // A real-time folder task enters the subfolders (Carestream7's software writes one folder per
  // study and rewrites nothing below it).
  bool folderTaskEntersSubfolders = true;
  // The history import records the last group of copied DICOM files at the end of its walk
  // (Vatech's last study folder is left for the next import).
  bool historyClosesLastGroup = true;
  // The Sirona CT slices are taken in descending name order (SIDEXIS XG 2.61).
  bool sironaSlicesReversed = false;
  // Extensions the DICOM copy takes besides "dcm" ("": a file without one), in real time and in
  // the history import.
  std::array<const char16_t*, 3> copiedInRealTime{};
  std::array<const char16_t*, 3> copiedInHistory{};
};

// The row whose entry is exactly the text (case-sensitive); null when there is none.
const LVendor* FindVendor(const WideString& entry);
// The row of the vendor number; for a number of no vendor a row that converts nothing.
const LVendor& VendorRow(int32_t vendor);
// The converter the rules of the walk give a file with the extension (lower-case).
LVendorConverter ConverterFor(const LVendor& row, LVendorWalk walk, const WideString& extension);
// True when the DICOM copy of the vendor takes a file with the extension (lower-case).
bool CopiesDicomExtension(const LVendor& row, bool realTime, const WideString& extension);
// The entry that means no vendor was chosen.
constexpr char16_t kNoVendor[] = u"<无>";
