// One file of a vendor's export folder to the converter the vendor table names for the walk that
// met it. The history import and the real-time tasks share the converters; where a converter has
// a history variant (it records the item in History.ini and waits for the uploads) the history
// walk takes that one.
#include <type_traits>
#include <vector>

#include "Strandel/MonitorDev.h"
#include "SysUtils/FolderListing.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"
#include "DeviceTree.h"
#include "VendorTable.h"

namespace {

LConversion AsConversion(LConversion result) { return result; }
// A converter that answers only yes or no cannot tell a failure from a file it does not take.
LConversion AsConversion(bool result) { return result ? LConversion::Converted : LConversion::NotMine; }

// One file handed to two converters (a Sirona XML): a failure of either counts, then a conversion,
// then a refusal.
LConversion Combined(LConversion first, LConversion second) {
  const auto either = [&](LConversion::Kind kind) { return first.kind() == kind || second.kind() == kind; };
  if (either(LConversion::Failed)) return LConversion::Failed;
  if (either(LConversion::Converted)) return LConversion::Converted;
  return either(LConversion::Refused) ? LConversion::Refused : LConversion::NotMine;
}

}  // namespace

bool LMonitorDev::WalkVendorFolder(LVendorWalk walk, WideString folder) {
  folder = folder.TrimRight();
  if (folder.empty()) return true;
  folder = IncludeTrailingBackslash(folder);
  const LMonitorSettings settings = Settings();
  const bool history = walk == LVendorWalk::kHistory;
  // The walk goes on past a failed file: the others may well convert.
  bool noneFailed = true;
  const LFolderItems listing = ListFolderItems(folder);
  // A folder that cannot be read (per-user rights on a share) fails the walk: the history import
  // stays incomplete and a folder task is tried again, so what it holds comes once it can be read.
  if (listing.Failed()) {
    Log(2, history ? u"LMonitorDev::ImportHistory" : u"LMonitorDev::ProcessTaskFolder",
        u"the folder cannot be read, left for a later walk: " + GetLastErrorTextW(listing.error) + u":" + folder);
    if (history) ++historyFailures;
    return false;
  }
  const std::vector<LFolderItem>& items = listing.items;
  // A folder's own files before its subfolders: the history walk's group of a folder's DICOM
  // copies is recorded when the walk meets another folder's, and a recorded group is never looked
  // at again, so files sorting after a subfolder would be passed over.
  for (const bool folders : {false, true}) {
    for (const LFolderItem& item : items) {
      if (item.folder != folders) continue;
      if (item.folder) {
        if (history || VendorRow(settings.vendor).folderTaskEntersSubfolders)
          noneFailed = WalkVendorFolder(walk, folder + item.name) && noneFailed;
      } else if (!item.linkedFolder && IsDeviceFile(folder + item.name, settings.deviceFolder)) {
        if (history) historyActive = true;
        if (ConvertVendorFile(walk, settings.vendor, folder, item.name).kind() == LConversion::Failed) noneFailed = false;
      }
      if (history ? !HistoryGoing() : !monitoring) return noneFailed;
    }
  }
  return noneFailed;
}

LConversion LMonitorDev::ConvertVendorFile(LVendorWalk walk, int32_t vendor, const WideString& folder,
                                           const WideString& name) {
  try {
    return RunVendorConverter(walk, vendor, folder, name);
  } catch (...) {
    // The exception names what could not be read; the failure is counted as any other, so that a
    // real-time task waits out its pause and the history import stays incomplete.
    LogCurrentException(u"LMonitorDev::ConvertVendorFile");
    if (walk == LVendorWalk::kHistory) {
      CountHistoryConversion(LConversion::Failed, folder + name);
      // A DICOM copy that threw may belong to the open group: it is not recorded as imported.
      groupFailed = true;
    }
    return LConversion::Failed;
  }
}

LConversion LMonitorDev::RunVendorConverter(LVendorWalk walk, int32_t vendor, const WideString& folder,
                                            const WideString& name) {
  const LVendor& row = VendorRow(vendor);
  const LVendorConverter converter = ConverterFor(row, walk, ExtractLowerFileExt(name));
  if (converter == LVendorConverter::kNone) return LConversion::NotMine;
  const bool history = walk == LVendorWalk::kHistory;
  const WideString path = folder + name;
  // A 2D image is recorded once converted: an import that a broken image leaves incomplete does
  // not convert and upload the good ones again.
  if (history && ConvertsImages(converter) && HistoryImageConverted(path)) return LConversion::NotMine;
  // The history walk may meet a file the device still writes; the DICOM copy checks that itself,
  // only for the files of groups not imported yet.
  if (history && converter != LVendorConverter::kDicomCopy && !HistoryFileWritten(path)) return LConversion::NotMine;
  // A converter whose failures it tells apart (LConversion) leaves a failed history import
  // incomplete; the others count only what they converted.
  LConversion outcome = LConversion::NotMine;
  const auto count = [&](auto result) {
    outcome = Combined(outcome, AsConversion(result));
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
      break;
    // These two count for themselves.
    case LVendorConverter::kDicomCopy:
      if (!history) return TaskDCM(folder, name);
      ProcessDCM(folder, name);
      break;
    case LVendorConverter::kCtArchive:
      if (!history) return TaskCT(folder, name);
      ProcessCT(folder, name);
      break;
    case LVendorConverter::kPointNixArchive:
      if (history)
        count(PointNixSLCZIP(folder, name));
      else
        count(TaskPointNixSLCZIP(folder, name));
      break;
    case LVendorConverter::kPointNixJpeg:
      countImage(PointNixJpg2Dcm(folder, name));
      break;
    case LVendorConverter::kGenorayJpeg:
      countImage(GENORAYJpg2Dcm(folder, name));
      break;
    case LVendorConverter::kSironaXml:
      count(SironaCT2Dcm(folder, name, row.sironaSlicesReversed));
      countImage(SironaTif2Dcm(folder, name));
      break;
    case LVendorConverter::kSirona4Volume:
      if (history)
        count(Sirona4DCM(folder, name));
      else
        count(TestSirona4DCM(folder, name));
      break;
    case LVendorConverter::kKavoVolume:
      count(ProcessKavo(folder, name));
      break;
  }
  return outcome;
}
