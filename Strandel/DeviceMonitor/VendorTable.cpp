#include "VendorTable.h"

#include "VendorCodes.h"

namespace {

using C = LVendorConverter;

constexpr LVendorRules Every(LVendorConverter converter) { return {{{nullptr, converter}}}; }

constexpr LVendor kVendors[] = {
    {.entry = u"美亚", .vendor = vendors::kMeyer, .code = u"Meyer",
     .history = Every(C::kDicomCopy), .folderTask = Every(C::kDicomCopy)},
    {.entry = u"有方", .vendor = vendors::kYofo, .code = u"YOFO",
     .history = Every(C::kDicomCopy), .folderTask = Every(C::kDicomCopy)},
    {.entry = u"博爵", .vendor = vendors::kBondent, .code = u"Bondent",
     .history = Every(C::kDicomCopy), .folderTask = Every(C::kDicomCopy)},
    {.entry = u"登特菲", .vendor = vendors::kFeelin, .code = u"Feelin",
     .history = Every(C::kDicomCopy), .folderTask = Every(C::kDicomCopy)},
    {.entry = u"Vatech", .vendor = vendors::kVatech, .code = u"Vatech",
     .history = {{{u"dcm", C::kDicomCopy}, {u"ct", C::kCtArchive}}},
     .fileTask = {{{u"dcm", C::kDicomCopy}, {u"ct", C::kCtArchive}}},
     // The archive converter passes over every file that is no ".ct".
     .folderTask = Every(C::kCtArchive),
     .historyClosesLastGroup = false},
    {.entry = u"PointNix", .vendor = vendors::kPointNix, .code = u"PointNix",
     .history = {{{u"zip", C::kPointNixArchive}, {u"cct", C::kPointNixArchive}, {u"jpg", C::kPointNixJpeg}}},
     .fileTask = {{{u"zip", C::kPointNixArchive}, {u"cct", C::kPointNixArchive}, {u"jpg", C::kPointNixJpeg}}}},
    {.entry = u"Kavo(Instrumentarium)", .vendor = vendors::kKavo, .code = u"Kavo",
     .folderTask = Every(C::kKavoVolume)},
    {.entry = u"Carestream(CS Imaging 7.0)", .vendor = vendors::kCarestream7, .code = u"Carestream7",
     .history = Every(C::kDicomCopy), .folderTask = Every(C::kDicomCopy),
     .folderTaskEntersSubfolders = false},
    {.entry = u"Sirona(SIDEXIS XG 2.56)", .vendor = vendors::kSirona, .code = u"Sirona",
     .history = {{{u"xml", C::kSironaXml}}}, .folderTask = {{{u"xml", C::kSironaXml}}}},
    {.entry = u"Sirona(SIDEXIS XG 2.61)", .vendor = vendors::kSirona26, .code = u"Sirona2_6",
     .history = {{{u"xml", C::kSironaXml}}}, .folderTask = {{{u"xml", C::kSironaXml}}},
     .sironaSlicesReversed = true},
    {.entry = u"Sirona(SIDEXIS 4)", .vendor = vendors::kSirona4, .code = u"Sirona4",
     .history = Every(C::kSirona4Volume), .fileTask = Every(C::kSirona4Volume)},
    {.entry = u"<DICOM>", .vendor = vendors::kDicom, .code = u"DICOM",
     .history = Every(C::kDicomCopy), .folderTask = Every(C::kDicomCopy)},
    {.entry = u"GENORAY CO.LTD", .vendor = vendors::kGenoray, .code = u"GENORAY",
     .history = {{{u"dcm", C::kDicomCopy}, {u"jpg", C::kGenorayJpeg}}},
     .fileTask = {{{u"dcm", C::kDicomCopy}, {u"jpg", C::kGenorayJpeg}}},
     .folderTask = {{{u"dcm", C::kDicomCopy}, {u"jpg", C::kGenorayJpeg}}}},
};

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

LVendorConverter ConverterFor(const LVendor& row, LVendorWalk walk, const WideString& extension) {
  for (const LVendorRule& rule : RulesOf(row, walk)) {
    if (rule.converter == LVendorConverter::kNone) break;
    if (!rule.extension || extension == rule.extension) return rule.converter;
  }
  return LVendorConverter::kNone;
}
