// The device monitor's archive tasks: Vatech CT archives and PointNix SLC archives, in real time
// and in the history import, and the file times the image converters take as study times.
#include <filesystem>
#include <fstream>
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

bool LMonitorDev::UnZipCT(WideString archive, WideString destination) { return ExtractArchive(archive, destination); }

LDateTime LMonitorDev::GetFileModifyTime(WideString path) {
  namespace fs = std::filesystem;
  const std::string os = ToOsPath(path);
  if (!std::ifstream(os, std::ios::binary)) {
    Log(2, u"", u"无法打开文件: " + path);
    return LDateTime();
  }
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(os, ec);
  if (ec) {
    Log(2, u"", u"获取文件状态失败");
    return LDateTime();
  }
  const auto utc = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
  return LDateTime(utc);
}

LConversion LMonitorDev::TaskCT(WideString folder, WideString fileName) {
  if (ExtractLowerFileExt(fileName) != u"ct") return LConversion::NotMine;
  const WideString destination = Settings().sharedFolder + LastFolderName(folder) + ChangeFileExt(fileName, u"");
  const WideString archive = ArchivePath(folder, fileName);
  // The archive is opened by its real path; the log names it lower-cased, as the import always has.
  if (!ExtractArchive(archive, destination, [this] { return !monitoring; })) return LConversion::Failed;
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
  if (!ExtractArchive(archive, destination, [this] { return HistorySuperseded(); })) {
    ++historyFailures;
    Log(2, u"ProcessCT", u"文件处理失败：" + archive.LowerCase());
    return;
  }
  ++historyCount;
  record.RecordImported(key, historyCount);
  Log(0, u"ProcessCT", u"处理成功" + WideString(historyCount.load()) + u" :" + archive.LowerCase() + u"...");
  WaitForUploads();
}

LConversion LMonitorDev::TaskPointNixSLCZIP(WideString folder, WideString fileName) {
  if (!IsSlcArchive(fileName)) return LConversion::NotMine;
  const WideString destination = Settings().sharedFolder + LastFolderName(folder);
  const WideString archive = ArchivePath(folder, fileName);
  if (!ExtractArchive(archive, destination, [this] { return !monitoring; })) {
    Log(2, u"TaskPointNixSLCZIP", u"文件处理失败：" + archive.LowerCase());
    return LConversion::Failed;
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
  if (!ExtractArchive(archive, destination, [this] { return HistorySuperseded(); })) {
    ++historyFailures;
    Log(2, u"PointNixSLCZIP", u"文件处理失败：" + archive.LowerCase());
    return false;
  }
  HistoryRecord().RecordImported(key, historyCount);
  Log(0, u"PointNixSLCZIP", u"处理成功" + WideString(historyCount.load()) + u" :" + archive.LowerCase() + u"...");
  WaitForUploads();
  return true;
}
