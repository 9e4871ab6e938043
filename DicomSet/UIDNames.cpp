// The UID name table: a constant array sorted once at compile time and searched by binary search,
// so it is complete before the first lookup from any thread and never changes afterwards.
#include "DicomSet/UIDNames.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace dicom {
namespace {

// Both members refer to string literals, so a row is cheap to copy and stays valid for the whole
// run. The view carries its length and compares in constant expressions, which the sort and the
// duplicate check below depend on.
struct UIDName {
  std::string_view uid;
  const char* name;
};

// Rows may stand in any order, since lookups go through kSorted and not through this array. The
// UID text has to be exact, without padding, because whole strings are compared. The names reach
// callers of GetUIDName as written here, so a change of spelling or punctuation changes that
// function's results.
constexpr UIDName kNames[] = {
    {"1.2.840.10008.1.1", "Verification SOP Class"},
    {"1.2.840.10008.1.2", "Implicit VR Little Endian"},
    {"1.2.840.10008.1.2.1", "Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.2", "Explicit VR Big Endian"},
    {"1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)"},
    {"1.2.840.10008.1.2.4.51", "JPEG Extended (Process 2 & 4)"},
    {"1.2.840.10008.1.2.4.56", "JPEG Full Progression, Non-Hierarchical (Process 11 & 13)"},
    {"1.2.840.10008.1.2.4.57", "JPEG Lossless, Non-Hierarchical(Process 14)"},
    {"1.2.840.10008.1.2.4.70", "JPEG Lossless, Non-Hierarchical,First-Order Prediction)"},
    {"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless Image Compression"},
    {"1.2.840.10008.1.2.4.81", "JPEG-LS Lossy (Near-Lossless) Image Compression"},
    {"1.2.840.10008.1.2.4.90", "JPEG 2000 Image Compression(Lossless Only)"},
    {"1.2.840.10008.1.2.4.91", "JPEG 2000 Image Compression"},
    {"1.2.840.10008.1.2.4.100", "MPEG2 Main Profile @ Main Level"},
    {"1.2.840.10008.1.2.5", "RLE Lossless"},
    {"1.2.840.10008.5.1.4.1.1.1", "Computed Radiography Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.2", "CT Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.2.1", "Enhanced CT Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.3", "Ultrasound Multi-frame Image Storage (Retired)"},
    {"1.2.840.10008.5.1.4.1.1.3.1", "Ultrasound Multi-frame Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.4", "MR Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.6", "Ultrasound Image Storage (Retired)"},
    {"1.2.840.10008.5.1.4.1.1.6.1", "Ultrasound Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.7", "Secondary Capture Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.7.1", "Multi-frame Single Bit Secondary Capture Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.7.2", "Multi-frame Grayscale Byte Secondary Capture Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.7.3", "Multi-frame Grayscale Word Secondary Capture Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.20", "Nuclear Medicine Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.128", "Positron Emission Tomography Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.12.1", "X-Ray Angiographic Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.12.2", "X-Ray Radiofluoroscopic Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.12.3", "X-Ray Angiographic Bi-Plane Image Storage (Retired)"},
    {"1.2.840.10008.5.1.4.1.1.1.1", "Digital X-Ray Image Storage - For Presentation"},
    {"1.2.840.10008.5.1.4.1.1.1.1.1", "Digital X-Ray Image Storage - For Processing"},
    {"1.2.840.10008.5.1.4.1.1.1.2", "Digital Mammography X-Ray Image Storage - For Presentation"},
    {"1.2.840.10008.5.1.4.1.1.1.2.1", "Digital Mammography X-Ray Image Storage - For Processing"},
    {"1.2.840.10008.5.1.4.1.1.1.3", "Digital Intra-oral X-Ray Image Storage - For Presentation"},
    {"1.2.840.10008.5.1.4.1.1.1.3.1", "Digital Intra-oral X-Ray Image Storage - For Processing"},
    {"1.2.840.10008.5.1.4.1.1.11.1", "Grayscale Softcopy Presentation State Storage SOP Class"},
    {"1.2.840.10008.5.1.4.1.1.88.11", "Basic Text Structured Report Storage"},
    {"1.2.840.10008.5.1.4.1.1.88.22", "Enhanced Structured Report Storage"},
    {"1.2.840.10008.5.1.4.1.1.88.33", "Comprehensive Structured Report Storage"},
    {"1.2.840.10008.5.1.4.1.1.88.40", "Procedure Log Storage"},
    {"1.2.840.10008.5.1.4.1.1.88.50", "Mammography CAD SR Storage"},
    {"1.2.840.10008.5.1.4.1.1.88.59", "Key Object Selection Document"},
    {"1.2.840.10008.5.1.4.1.1.88.65", "Chest CAD SR Storage"},
    {"1.2.840.10008.5.1.4.1.1.88.67", "X-Ray Radiation Dose SR Storage"},
    {"1.2.840.10008.5.1.4.1.2.1.1", "Patient Root Query/Retrieve Information Model - FIND"},
    {"1.2.840.10008.5.1.4.1.2.1.2", "Patient Root Query/Retrieve Information Model - MOVE"},
    {"1.2.840.10008.5.1.4.1.2.1.3", "Patient Root Query/Retrieve Information Model - GET"},
    {"1.2.840.10008.5.1.4.1.2.2.1", "Study Root Query/Retrieve Information Model - FIND"},
    {"1.2.840.10008.5.1.4.1.2.2.2", "Study Root Query/Retrieve Information Model - MOVE"},
    {"1.2.840.10008.5.1.4.1.2.2.3", "Study Root Query/Retrieve Information Model - GET"},
    {"1.2.840.10008.5.1.4.1.2.3.1", "Patient/Study Only Query/Retrieve Information Model - FIND(Retired)"},
    {"1.2.840.10008.5.1.4.1.2.3.2", "Patient/Study Only Query/Retrieve Information Model - MOVE(Retired)"},
    {"1.2.840.10008.5.1.4.1.2.3.3", "Patient/Study Only Query/Retrieve Information Model - GET(Retired)"},
    {"1.2.840.10008.5.1.4.31", "Modality Worklist Information Model - FIND"},
    {"1.2.840.10008.5.1.4.32.1", "General Purpose Worklist Information Model - FIND"},
    {"1.2.840.10008.5.1.4.32.2", "General Purpose Scheduled Procedure Step SOP Class"},
    {"1.2.840.10008.5.1.4.32.3", "General Purpose Performed Procedure Step SOP Class"},
    {"1.2.840.10008.5.1.4.32", "General Purpose Worklist Management Meta SOP Class"},
    {"1.2.840.10008.1.20.1", "Storage Commitment Push Model SOP Class"},
    {"1.2.840.10008.1.20.1.1", "Storage Commitment Push Model SOP Instance"},
    {"1.2.840.10008.1.20.2", "Storage Commitment Pull Model SOP Class(Retired)"},
    {"1.2.840.10008.1.20.2.1", "Storage Commitment Pull Model SOP Instance(Retired)"},
    {"1.2.840.10008.5.1.1.9", "Basic Grayscale Print Management Meta SOP Class"},
    {"1.2.840.10008.5.1.1.1", "Basic Film Session SOP Class"},
    {"1.2.840.10008.5.1.1.2", "Basic Film Box SOP Class"},
    {"1.2.840.10008.5.1.1.4", "Basic Grayscale Image Box SOP Class"},
    {"1.2.840.10008.5.1.1.4.1", "Basic Color Image Box SOP Class"},
    {"1.2.840.10008.5.1.1.16", "Printer SOP Class"},
    {"1.2.840.10008.5.1.1.17", "Printer SOP Instance"},
    {"1.2.840.10008.3.1.1.1", "DICOM Application Context Name"},
    {"1.2.840.10008.5.1.4.1.1.9.1.1", "12-lead ECG Waveform Storage"},
    {"1.2.840.10008.5.1.4.1.1.9.1.2", "General ECG Waveform Storage"},
    {"1.2.840.10008.5.1.4.1.1.9.1.3", "Ambulatory ECG Waveform Storage"},
    {"1.2.840.10008.3.1.2.3.3", "Modality Performed Procedure Step SOP Class"},
    {"1.2.840.10008.3.1.2.1.1", "Detached Patient Management SOP Class"},
    {"1.2.840.10008.3.1.2.1.4", "Detached Patient Management Meta SOP Class"},
    {"1.2.840.10008.3.1.2.2.1", "Detached Visit Management SOP Class"},
    {"1.2.840.10008.3.1.2.3.1", "Detached Study Management SOP Class"},
    {"1.2.840.10008.3.1.2.3.2", "Study Component Management SOP Class"},
    {"1.2.840.10008.5.1.4.33", "Instance Availability Notification SOP Class"},
    {"1.2.840.10008.5.1.1.23", "Print Presentation LUT SOP Class"},
};

// The lambda runs at once, and its result is the table that is searched. The array takes its size
// from kNames, so a new row needs no count changed. Rows are copied first because kNames is
// constant and cannot be sorted in place.
constexpr auto kSorted = [] {
  std::array<UIDName, std::size(kNames)> sorted{};
  std::copy(std::begin(kNames), std::end(kNames), sorted.begin());
  std::sort(sorted.begin(), sorted.end(), [](const UIDName& a, const UIDName& b) { return a.uid < b.uid; });
  return sorted;
}();

// Sorting puts equal UIDs side by side, so comparing each row with the one before it finds any
// duplicate. The loop starts at 1 because the first row has no predecessor.
constexpr bool OneEntryPerUID() {
  for (size_t i = 1; i < kSorted.size(); ++i)
    if (kSorted[i - 1].uid == kSorted[i].uid) return false;
  return true;
}
// Stops the build when a UID is entered twice. std::sort does not keep the order of equal rows, so
// the name found for such a UID would otherwise depend on the library.
static_assert(OneEntryPerUID(), "a UID is named twice");

}  // namespace

// The result is never empty: "None" for an empty UID, the table's name for a listed one, and the
// UID itself with a suffix for the rest, so "1.2.3" gives "1.2.3(Unknown)". Only whole UIDs match;
// a longer UID does not take the name of a listed one it begins with.
AnsiString GetUIDName(const AnsiString& uid) {
  // The view borrows the text of uid, which outlives it within this call.
  const std::string_view key(uid.c_str());  // up to the first NUL
  if (key.empty()) return "None";
  // Finds the first row not less than the key, which need not be equal to it. The key
  // 1.2.840.10008.1.2.3 lands on the row for 1.2.840.10008.1.2.4.100, and a key greater than all
  // rows lands on end().
  const auto it = std::lower_bound(kSorted.begin(), kSorted.end(), key, [](const UIDName& e, std::string_view k) { return e.uid < k; });
  // The end test has to come first, since end() must not be dereferenced; the comparison then
  // rejects a row that is merely the next greater one.
  if (it != kSorted.end() && it->uid == key) return it->name;
  // Built from the key and its length, so anything after a NUL in uid is left out here too.
  return AnsiString(key.data(), key.size()) + "(Unknown)";
}

}  // namespace dicom
