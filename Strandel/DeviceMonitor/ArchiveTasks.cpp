// The device monitor's archive tasks: Vatech CT archives and PointNix SLC archives, in real time
// and in the history import, and the file times the image converters take as study times.
#include <sys/stat.h>

#include <chrono>
#include <stdexcept>

#include "ArchiveExtract.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"

namespace {

// The name of the folder that holds the file: the last part of the folder text.
WideString LastFolderName(const WideString& folder) {
  WideString path = folder;
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  LStringList parts;
  path.Split(parts, u'/');
  for (uint32_t i = parts.Count(); i > 0; --i)
    if (!parts[i - 1].empty()) return parts[i - 1];
  throw std::out_of_range("invalid LVector<T> subscript");
}

WideString ArchivePath(const WideString& folder, const WideString& fileName) {
  return IncludeTrailingBackslash(folder) + fileName;
}

bool IsSlcArchive(const WideString& fileName) {
  const WideString upper = fileName.UpperCase();
  return upper == u"SLC.ZIP" || upper == u"SLC.CCT";
}

}  // namespace

bool LMonitorDev::UnZipCT(WideString archive, WideString destination) {
  return ExtractArchive(archive, destination) == LExtraction::kExtracted;
}

LDateTime LMonitorDev::GetFileModifyTime(WideString path) {
  // Read from the file's status, without opening it: an entry that is no regular file (a pipe
  // named like an image) would block an open until a writer comes.
  struct stat status {};
  if (::stat(ToOsPath(path).c_str(), &status) != 0) {
    Log(2, u"", u"无法打开文件: " + path);
    return LDateTime();
  }
  return LDateTime(std::chrono::sys_seconds(std::chrono::seconds(status.st_mtim.tv_sec)));
}

LConversion LMonitorDev::TaskExtraction(const char16_t* tag, const WideString& archive, const WideString& destination,
                                        const WideString& folderName) {
  switch (ExtractArchive(archive, destination, [this] { return !monitoring; })) {
    case LExtraction::kExtracted:
      return LConversion::Converted;
    case LExtraction::kDamaged:
      // Read again it fails again: refused until the device software writes it anew.
      RefuseDamagedArchive(tag, archive, folderName);
      return LConversion::Refused;
    case LExtraction::kNotWritten:
      break;
  }
  return LConversion::Failed;
}

LConversion LMonitorDev::TaskCT(WideString folder, WideString fileName) {
  if (ExtractLowerFileExt(fileName) != u"ct") return LConversion::NotMine;
  const WideString folderName = LastFolderName(folder);
  const WideString destination = Settings().sharedFolder + folderName + ChangeFileExt(fileName, u"");
  const WideString archive = ArchivePath(folder, fileName);
  // The archive is opened by its real path; the log names it lower-cased, as the import always has.
  const LConversion extracted = TaskExtraction(u"TaskCT", archive, destination, folderName);
  if (!extracted) return extracted;
  ++realTimeCount;
  Log(0, u"TaskCT", u"处理成功:" + archive.LowerCase() + u"...");
  return LConversion::Converted;
}

void LMonitorDev::ProcessCT(WideString folder, WideString fileName) {
  if (ExtractLowerFileExt(fileName) != u"ct") return;
  const WideString folderName = LastFolderName(folder);
  const WideString destination = Settings().sharedFolder + folderName + ChangeFileExt(fileName, u"");
  const WideString archive = ArchivePath(folder, fileName);
  // Keyed on the archive itself: a patient's second scan lies in the folder of the first.
  LHistoryRecord& record = HistoryRecord();
  const WideString key = record.HistoryKey(archive);
  const bool recordedForFolder = !record.IsImported(key) && record.FolderRecordStandsFor(folder, fileName, folderName);
  if (recordedForFolder || record.IsImported(key)) {
    ++historyCount;
    // Recorded as its own, so that the folder's record is never given to another archive.
    if (recordedForFolder) record.RecordImported(key, historyCount);
    Log(0, u"", u"已处理" + WideString(historyCount.load()) + u" :" + key);
    return;
  }
  if (const LExtraction outcome = ExtractArchive(archive, destination, [this] { return HistorySuperseded(); });
      outcome != LExtraction::kExtracted) {
    // Not recorded: the next import tries it again.
    ++historyFailures;
    Log(2, u"ProcessCT", u"文件处理失败：" + archive.LowerCase());
    if (outcome == LExtraction::kDamaged) RefuseDamagedArchive(u"ProcessCT", archive, folderName);
    return;
  }
  ++historyCount;
  record.RecordImported(key, historyCount);
  Log(0, u"ProcessCT", u"处理成功" + WideString(historyCount.load()) + u" :" + archive.LowerCase() + u"...");
  WaitForUploads();
}

LConversion LMonitorDev::TaskPointNixSLCZIP(WideString folder, WideString fileName) {
  if (!IsSlcArchive(fileName)) return LConversion::NotMine;
  const WideString folderName = LastFolderName(folder);
  const WideString destination = Settings().sharedFolder + folderName;
  const WideString archive = ArchivePath(folder, fileName);
  const LConversion extracted = TaskExtraction(u"TaskPointNixSLCZIP", archive, destination, folderName);
  if (!extracted) {
    Log(2, u"TaskPointNixSLCZIP", u"文件处理失败：" + archive.LowerCase());
    return extracted;
  }
  Log(0, u"TaskPointNixSLCZIP", u"处理成功" + WideString(realTimeCount.load()) + u" :" + archive.LowerCase() + u"...");
  return LConversion::Converted;
}

bool LMonitorDev::PointNixSLCZIP(WideString folder, WideString fileName) {
  if (!IsSlcArchive(fileName)) return false;
  const WideString folderName = LastFolderName(folder);
  const WideString destination = Settings().sharedFolder + folderName;
  const WideString archive = ArchivePath(folder, fileName);
  const WideString key = HistoryRecord().HistoryKey(folder);
  if (HistoryRecord().IsImported(key, folderName)) {
    Log(0, u"", u"已处理" + WideString(historyCount.load()) + u" :" + key);
    return true;
  }
  if (const LExtraction outcome = ExtractArchive(archive, destination, [this] { return HistorySuperseded(); });
      outcome != LExtraction::kExtracted) {
    ++historyFailures;
    Log(2, u"PointNixSLCZIP", u"文件处理失败：" + archive.LowerCase());
    if (outcome == LExtraction::kDamaged) RefuseDamagedArchive(u"PointNixSLCZIP", archive, folderName);
    return false;
  }
  HistoryRecord().RecordImported(key, historyCount);
  Log(0, u"PointNixSLCZIP", u"处理成功" + WideString(historyCount.load()) + u" :" + archive.LowerCase() + u"...");
  WaitForUploads();
  return true;
}
