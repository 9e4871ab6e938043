// Removal of old log files and of old files of the per-account folders.
#include <chrono>
#include <filesystem>

#include "Strandel/IntakeJournal.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

void LUploadThread::ClearOldFiles() {
  ClearLog();
  // A received object waits in the dicom folder as long as its job does (a store may be out of
  // reach for weeks): only files that no record of the queue folder names go with their age.
  LFilesNamedByRecords named(GetTempDir());
  ClearDicomDir(GetDicomDir(), 14, &named);
  ClearDicomDir(GetTransferDir(), 7);
  ClearDicomDir(GetErrorDir(), 5);
}

void LUploadThread::ClearLog() {
  const WideString folder = moduleFolder_ + u"/Logs/";
  const int32_t count = ClearFiles(folder, u".log", 14);
  Log(0, u"", u"ClearLog succeeded! file count:" + WideString(count) + u",dir:" + folder);
}

int32_t LUploadThread::ClearDicomDir(const WideString& folder, int32_t days, LFilesNamedByRecords* keep) {
  const int32_t count = ClearFiles(folder, nullptr, days, keep);
  Log(0, u"", u"ClearDicomDIr succeeded! file count:" + WideString(count) + u",dir:" + folder);
  return count;
}

int32_t LUploadThread::ClearFiles(const WideString& folder, const char16_t* extension, int32_t days,
                                  LFilesNamedByRecords* keep) {
  return ClearFilesBefore(folder, extension, LDateTime::Today().SubDays(days).Value(), keep);
}

int32_t LUploadThread::ClearFilesBefore(const WideString& folder, const char16_t* extension, double limit,
                                        LFilesNamedByRecords* keep,
                                        const std::function<bool(const WideString& path)>& only) {
  namespace fs = std::filesystem;
  int32_t count = 0;
  std::error_code error;
  for (fs::directory_iterator it(ToOsPath(folder), error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    const WideString name = FromOsPath(it->path().filename().string());
    if (extension && ExtractFileExt(name).LowerCase() != WideString(extension + 1)) continue;
    const fs::file_time_type written = it->last_write_time(ignored);
    if (ignored) continue;
    const auto utc = std::chrono::time_point_cast<std::chrono::system_clock::duration>(fs::file_time_type::clock::to_sys(written));
    if (LDateTime(utc).Value() >= limit) continue;
    // The cheaper question first: what keeps a file may mean reading every record.
    if (only && !only(FromOsPath(it->path().string()))) continue;
    if (keep && keep->Names(it->path().lexically_normal().string())) continue;
    if (fs::remove(it->path(), ignored)) ++count;
  }
  return count;
}
