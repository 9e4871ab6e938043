// The device monitor's DICOM copy tasks: vendors whose software already writes DICOM files get
// them copied flat into the shared folder, in real time and in the history import.
#include "Strandel/MonitorDev.h"
#include "SysUtils/FileCopy.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "SysUtils/SystemError.h"
#include "SourceTag.h"
#include "VendorCodes.h"

namespace {

constexpr int32_t kFilesBeforeWait = 10;

// Text after the file name's last ".", lower-cased; empty without a ".".
WideString Extension(const WideString& fileName) { return ExtractFileExt(fileName).LowerCase(); }

bool IsAcceptedExtension(const WideString& ext, int32_t vendor, bool realTime) {
  if (ext == u"dcm") return true;
  if (vendor == vendors::kMeyer) return ext.empty();
  if (vendor == vendors::kCarestream7) return ext == u"pano" || ext == u"ceph" || (realTime && ext == u"sc");
  return false;
}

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

// Copies into the shared folder. A destination that already holds other content (a file of the
// same name from a folder of the same name elsewhere) is kept: this copy then goes under a name
// tagged with its source path, which a later copy of the same source replaces.
bool CopyIntoShared(const CopyPaths& paths, int32_t& error) {
  WideString target = paths.destination;
  if (FileExists(target) && !SameFileContent(paths.source, target)) {
    const WideString ext = ExtractFileExt(target);
    const WideString stem = ext.empty() ? target : target.substr(0, target.size() - ext.size() - 1);
    target = stem + SourceTag(paths.source) + (ext.empty() ? WideString() : u"." + ext);
  }
  return CopyFileWhole(paths.source, target, &error);
}

}  // namespace

void LMonitorDev::TaskDCM(WideString folder, WideString fileName) {
  const LMonitorSettings settings = Settings();
  if (!IsAcceptedExtension(Extension(fileName), settings.vendor, true)) return;
  const LStringList parts = FolderParts(folder);
  if (parts.Count() < 3) return;
  const CopyPaths paths = PathsOf(settings.sharedFolder, parts, folder, fileName);
  int32_t error = 0;
  if (CopyIntoShared(paths, error))
    ++realTimeCount;
  else
    Log(2, u"TaskDCM", GetLastErrorTextW(error) + u":" + paths.source);
}

void LMonitorDev::CloseDicomGroup(bool lastGroup) {
  if (groupFiles == 0) return;
  if (IsImported(groupKey)) {
    Log(0, u"", (lastGroup ? u"已处理" : u"已处理：") + WideString(historyCount.load()) + u" :" + groupKey);
  } else {
    RecordImported(groupKey, historyCount);
    WideString text = u"处理成功" + WideString(historyCount.load()) + u" :" + groupFolder + u"...";
    if (!lastGroup) text += WideString(groupFiles);
    Log(0, u"", text);
  }
  ++historyCount;
}

void LMonitorDev::ProcessDCM(WideString folder, WideString fileName) {
  const LMonitorSettings settings = Settings();
  if (!IsAcceptedExtension(Extension(fileName), settings.vendor, false)) return;
  const LStringList parts = FolderParts(folder);
  if (parts.Count() < 3) return;
  const WideString key = parts[parts.Count() - 2] + parts[parts.Count() - 1];
  if (key != groupKey) {
    CloseDicomGroup(false);
    filesSinceWait += groupFiles;
    groupFiles = 0;
    groupKey = key;
    groupFolder = folder;
    if (filesSinceWait > kFilesBeforeWait) {
      filesSinceWait = 0;
      WaitForUploads();
    }
    // A stopped import leaves the new group unopened: nothing of it is counted or recorded.
    if (!historyRequested) return;
  }
  if (IsImported(key)) {
    ++groupFiles;
    return;
  }
  const CopyPaths paths = PathsOf(settings.sharedFolder, parts, folder, fileName);
  int32_t error = 0;
  if (CopyIntoShared(paths, error))
    ++groupFiles;
  else
    Log(2, u"ProcessDCM", GetLastErrorTextW(error) + u":" + paths.source);
}
