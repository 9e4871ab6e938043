// The device monitor's DICOM copy tasks: vendors whose software already writes DICOM files get
// them copied flat into the shared folder, in real time and in the history import.
#include <optional>

#include "Strandel/MonitorDev.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "SysUtils/SystemError.h"
#include "ConvertedFiles.h"
#include "DeviceTree.h"
#include "SharedCopy.h"
#include "VendorTable.h"

namespace {

constexpr int32_t kFilesBeforeWait = 10;

// The folder's parts at its separators; a trailing separator adds no empty part. The empty part
// before a leading "/" stands where a drive would: a file must lie at least two folders deep.
LStringList FolderParts(WideString folder) {
  for (char16_t& c : folder)
    if (c == u'\\') c = u'/';
  while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  LStringList parts;
  folder.Split(parts, u'/');
  return parts;
}

struct CopyPaths {
  WideString source;
  WideString destination;
};

CopyPaths PathsOf(const WideString& sharedFolder, const LStringList& parts, const WideString& folder,
                  const WideString& fileName) {
  WideString name = parts[parts.Count() - 1] + fileName;
  if (ExtractFileExt(fileName).empty()) name += u".dcm";
  return {IncludeTrailingBackslash(folder) + fileName, sharedFolder + name};
}

enum class CopyOutcome { kCopied, kCopiedBefore, kFailed };

// A folder task walks its whole folder for one changed file, a Start looks back over the last
// seconds before the Stop, and a history walk done again meets the groups it did not record (a
// stopped walk's open group, Vatech's last one): a file copied already and unchanged since is not
// copied again. Remembered only when the file did not change while it was copied.
CopyOutcome CopyOnce(ConvertedFiles& copied, const CopyPaths& paths, int32_t& error) {
  const std::optional<LTakenFile> before = TakenFileOf(paths.source);
  if (before && copied.Holds(paths.source, *before)) return CopyOutcome::kCopiedBefore;
  if (!CopyIntoShared(paths.source, paths.destination, error)) return CopyOutcome::kFailed;
  if (before && TakenFileOf(paths.source) == before) copied.Remember(paths.source, *before);
  return CopyOutcome::kCopied;
}

}  // namespace

LConversion LMonitorDev::TaskDCM(WideString folder, WideString fileName) {
  const LMonitorSettings settings = Settings();
  if (!CopiesDicomExtension(VendorRow(settings.vendor), true, ExtractLowerFileExt(fileName))) return LConversion::NotMine;
  const LStringList parts = FolderParts(folder);
  if (parts.Count() < 3) return LConversion::NotMine;
  const CopyPaths paths = PathsOf(settings.sharedFolder, parts, folder, fileName);
  int32_t error = 0;
  switch (CopyOnce(*converted_, paths, error)) {
    case CopyOutcome::kCopiedBefore:
      return LConversion::Converted;
    case CopyOutcome::kFailed:
      Log(2, u"TaskDCM", GetLastErrorTextW(error) + u":" + paths.source);
      return LConversion::Failed;
    case CopyOutcome::kCopied:
      break;
  }
  ++realTimeCount;
  return LConversion::Converted;
}

void LMonitorDev::CloseDicomGroup(bool lastGroup) {
  if (groupFiles == 0) return;
  if (groupFailed) {
    // Not recorded: the next import copies the group again.
  } else if (HistoryRecord().IsImported(groupKey)) {
    Log(0, u"", (lastGroup ? u"已处理" : u"已处理：") + WideString(historyCount.load()) + u" :" + groupKey);
  } else {
    HistoryRecord().RecordImported(groupKey, historyCount);
    WideString text = u"处理成功" + WideString(historyCount.load()) + u" :" + groupFolder + u"...";
    if (!lastGroup) text += WideString(groupFiles);
    Log(0, u"", text);
  }
  ++historyCount;
}

void LMonitorDev::ProcessDCM(WideString folder, WideString fileName) {
  const LMonitorSettings settings = Settings();
  if (!CopiesDicomExtension(VendorRow(settings.vendor), false, ExtractLowerFileExt(fileName))) return;
  const LStringList parts = FolderParts(folder);
  if (parts.Count() < 3) return;
  // Keyed on the folder's path in the device folder: folders of the same name in different places
  // are different groups. The closing "/" keeps the group apart from the record of an archive in
  // the same folder (a Vatech folder holds both). Records an earlier version keyed on the last two
  // names still count.
  const WideString key = HistoryRecord().HistoryKey(folder) + u"/";
  const WideString earlierKey = parts[parts.Count() - 2] + parts[parts.Count() - 1];
  if (key != groupKey) {
    CloseDicomGroup(false);
    filesSinceWait += groupFiles;
    groupFiles = 0;
    groupFailed = false;
    groupKey = key;
    groupFolder = folder;
    if (filesSinceWait > kFilesBeforeWait) {
      filesSinceWait = 0;
      WaitForUploads();
    }
    // A stopped import leaves the new group unopened: nothing of it is counted or recorded.
    if (!HistoryGoing()) return;
  }
  if (HistoryRecord().IsImported(key, earlierKey)) {
    ++groupFiles;
    return;
  }
  const CopyPaths paths = PathsOf(settings.sharedFolder, parts, folder, fileName);
  if (!HistoryFileWritten(paths.source)) {
    // Not recorded: the next import copies the group again, the file then whole.
    groupFailed = true;
    return;
  }
  int32_t error = 0;
  if (CopyOnce(*converted_, paths, error) != CopyOutcome::kFailed) {
    ++groupFiles;
    return;
  }
  ++historyFailures;
  groupFailed = true;
  Log(2, u"ProcessDCM", GetLastErrorTextW(error) + u":" + paths.source);
}
