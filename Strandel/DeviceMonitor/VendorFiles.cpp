// One file of a vendor's export folder to the converter the vendor table names for the walk that
// met it. The history import and the real-time tasks share the converters; where a converter has
// a history variant (it records the item in History.ini and waits for the uploads) the history
// walk takes that one.
#include <type_traits>

#include "Strandel/MonitorDev.h"
#include "SysUtils/FolderListing.h"
#include "SysUtils/Paths.h"
#include "DeviceTree.h"
#include "VendorTable.h"

void LMonitorDev::WalkVendorFolder(LVendorWalk walk, WideString folder) {
  folder = folder.TrimRight();
  if (folder.empty()) return;
  folder = IncludeTrailingBackslash(folder);
  const LMonitorSettings settings = Settings();
  const bool history = walk == LVendorWalk::kHistory;
  for (const LFolderItem& item : ListFolderItems(folder)) {
    if (item.folder) {
      if (history || VendorRow(settings.vendor).folderTaskEntersSubfolders) WalkVendorFolder(walk, folder + item.name);
    } else if (!item.linkedFolder && IsDeviceFile(folder + item.name, settings.deviceFolder)) {
      if (history) historyActive = true;
      ConvertVendorFile(walk, settings.vendor, folder, item.name);
    }
    if (history ? !HistoryGoing() : !monitoring) return;
  }
}

void LMonitorDev::ConvertVendorFile(LVendorWalk walk, int32_t vendor, const WideString& folder, const WideString& name) {
  const LVendor& row = VendorRow(vendor);
  const LVendorConverter converter = ConverterFor(row, walk, ExtractLowerFileExt(name));
  if (converter == LVendorConverter::kNone) return;
  const bool history = walk == LVendorWalk::kHistory;
  const WideString path = folder + name;
  // A 2D image is recorded once converted: an import that a broken image leaves incomplete does
  // not convert and upload the good ones again.
  if (history && ConvertsImages(converter) && HistoryImageConverted(path)) return;
  // The history walk may meet a file the device still writes; the DICOM copy checks that itself,
  // only for the files of groups not imported yet.
  if (history && converter != LVendorConverter::kDicomCopy && !HistoryFileWritten(path)) return;
  // A converter whose failures it tells apart (LConversion) leaves a failed history import
  // incomplete; the others count only what they converted.
  const auto count = [&](auto result) {
    if (!history) {
      if (result) ++realTimeCount;
    } else if constexpr (std::is_same_v<decltype(result), LConversion>) {
      CountHistoryConversion(result, path);
    } else if (result) {
      ++historyCount;
    }
  };
  const auto countImage = [&](LConversion result) {
    count(result);
    if (history && result) RecordHistoryImage(path);
  };
  switch (converter) {
    case LVendorConverter::kNone:
      return;
    // These two count for themselves.
    case LVendorConverter::kDicomCopy:
      history ? ProcessDCM(folder, name) : TaskDCM(folder, name);
      return;
    case LVendorConverter::kCtArchive:
      history ? ProcessCT(folder, name) : TaskCT(folder, name);
      return;
    case LVendorConverter::kPointNixArchive:
      count(history ? PointNixSLCZIP(folder, name) : TaskPointNixSLCZIP(folder, name));
      return;
    case LVendorConverter::kPointNixJpeg:
      countImage(PointNixJpg2Dcm(folder, name));
      return;
    case LVendorConverter::kGenorayJpeg:
      countImage(GENORAYJpg2Dcm(folder, name));
      return;
    case LVendorConverter::kSironaXml:
      count(SironaCT2Dcm(folder, name, row.sironaSlicesReversed));
      countImage(SironaTif2Dcm(folder, name));
      return;
    case LVendorConverter::kSirona4Volume:
      count(history ? Sirona4DCM(folder, name) : TestSirona4DCM(folder, name));
      return;
    case LVendorConverter::kKavoVolume:
      count(ProcessKavo(folder, name));
      return;
  }
}
