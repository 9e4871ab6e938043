/*
 * Holds the vendor rows in one constant array and answers questions about them by linear search. A
 * caller gets a row by its entry text or its number, then passes it with a lower-case extension to
 * the functions that pick a converter or decide on a DICOM copy. The array never changes, so rows
 * handed out by pointer or reference stay valid while the program runs.
 */
#include "VendorTable.h"

namespace {

using Conv = LVendorConverter;

// Fills the first slot only; its null extension matches whatever file comes, and the other two
// slots stay at kNone.
constexpr LVendorRules Every(LVendorConverter converter) { return {{{nullptr, converter}}}; }

// Entries and numbers must be unique, since both lookups stop at the first match. A walk left out
// of a row keeps empty rules, so its files get kNone: Kavo converts only in folder tasks, PointNix
// never in them.
constexpr LVendor kVendors[] = {
    {.entry = u"美亚", .vendor = 1, .code = u"Meyer",
     .history = Every(Conv::kDicomCopy), .folderTask = Every(Conv::kDicomCopy),
     .copiedInRealTime = {u""}, .copiedInHistory = {u""}},
    {.entry = u"有方", .vendor = 2, .code = u"YOFO",
     .history = Every(Conv::kDicomCopy), .folderTask = Every(Conv::kDicomCopy)},
    {.entry = u"博爵", .vendor = 3, .code = u"Bondent",
     .history = Every(Conv::kDicomCopy), .folderTask = Every(Conv::kDicomCopy)},
    {.entry = u"登特菲", .vendor = 4, .code = u"Feelin",
     .history = Every(Conv::kDicomCopy), .folderTask = Every(Conv::kDicomCopy)},
    {.entry = u"Vatech", .vendor = 5, .code = u"Vatech",
     .history = {{{u"dcm", Conv::kDicomCopy}, {u"ct", Conv::kCtArchive}}},
     .fileTask = {{{u"dcm", Conv::kDicomCopy}, {u"ct", Conv::kCtArchive}}},
     // The archive converter passes over every file that is no ".ct".
     .folderTask = Every(Conv::kCtArchive),
     .historyClosesLastGroup = false},
    {.entry = u"PointNix", .vendor = 6, .code = u"PointNix",
     .history = {{{u"zip", Conv::kPointNixArchive}, {u"cct", Conv::kPointNixArchive}, {u"jpg", Conv::kPointNixJpeg}}},
     .fileTask = {{{u"zip", Conv::kPointNixArchive}, {u"cct", Conv::kPointNixArchive}, {u"jpg", Conv::kPointNixJpeg}}}},
    {.entry = u"Kavo(Instrumentarium)", .vendor = 7, .code = u"Kavo",
     .folderTask = Every(Conv::kKavoVolume)},
    {.entry = u"Carestream(CS Imaging 7.0)", .vendor = 8, .code = u"Carestream7",
     .history = Every(Conv::kDicomCopy), .folderTask = Every(Conv::kDicomCopy),
     .folderTaskEntersSubfolders = false,
     .copiedInRealTime = {u"pano", u"ceph", u"sc"}, .copiedInHistory = {u"pano", u"ceph"}},
    {.entry = u"Sirona(SIDEXIS XG 2.56)", .vendor = 9, .code = u"Sirona",
     .history = {{{u"xml", Conv::kSironaXml}}}, .folderTask = {{{u"xml", Conv::kSironaXml}}}},
    {.entry = u"Sirona(SIDEXIS XG 2.61)", .vendor = 10, .code = u"Sirona2_6",
     .history = {{{u"xml", Conv::kSironaXml}}}, .folderTask = {{{u"xml", Conv::kSironaXml}}},
     .sironaSlicesReversed = true},
    {.entry = u"Sirona(SIDEXIS 4)", .vendor = 11, .code = u"Sirona4",
     .history = Every(Conv::kSirona4Volume), .fileTask = Every(Conv::kSirona4Volume)},
    {.entry = u"<DICOM>", .vendor = 12, .code = u"DICOM",
     .history = Every(Conv::kDicomCopy), .folderTask = Every(Conv::kDicomCopy)},
    {.entry = u"GENORAY CO.LTD", .vendor = 13, .code = u"GENORAY",
     .history = {{{u"dcm", Conv::kDicomCopy}, {u"jpg", Conv::kGenorayJpeg}}},
     .fileTask = {{{u"dcm", Conv::kDicomCopy}, {u"jpg", Conv::kGenorayJpeg}}},
     .folderTask = {{{u"dcm", Conv::kDicomCopy}, {u"jpg", Conv::kGenorayJpeg}}}},
};

// Its number 0 belongs to no row above, and its empty rules yield kNone in each walk.
constexpr LVendor kNoVendorRow{};

const LVendorRules& RulesOf(const LVendor& row, LVendorWalk walk) {
  switch (walk) {
    case LVendorWalk::kHistory: return row.history;
    case LVendorWalk::kFileTask: return row.fileTask;
    case LVendorWalk::kFolderTask: break;
  }
  return row.folderTask;
}

}  // namespace

const LVendor* FindVendor(const WideString& entry) {
  for (const LVendor& row : kVendors)
    if (entry == row.entry) return &row;
  return nullptr;
}

const LVendor& VendorRow(int32_t vendor) {
  for (const LVendor& row : kVendors)
    if (row.vendor == vendor) return row;
  return kNoVendorRow;
}

// Rules are tried in slot order and the first match wins, so a null extension hides the rules
// after it. In Vatech's history walk "ct" fails slot 0 and takes kCtArchive from slot 1, while
// "jpg" reaches the empty slot 2 and gets kNone.
LVendorConverter ConverterFor(const LVendor& row, LVendorWalk walk, const WideString& extension) {
  for (const LVendorRule& rule : RulesOf(row, walk)) {
    if (rule.converter == LVendorConverter::kNone) break;
    if (!rule.extension || extension == rule.extension) return rule.converter;
  }
  return LVendorConverter::kNone;
}

bool CopiesDicomExtension(const LVendor& row, bool realTime, const WideString& extension) {
  if (extension == u"dcm") return true;
  // Unfilled slots are null and skipped, whereas u"" is a real entry that matches a file without
  // extension. Carestream7 takes "sc" in real time but not in the history import.
  for (const char16_t* copied : realTime ? row.copiedInRealTime : row.copiedInHistory)
    if (copied && extension == copied) return true;
  return false;
}
