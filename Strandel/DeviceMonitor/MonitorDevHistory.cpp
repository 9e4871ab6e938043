// The device monitor's history side: the thread that waits for a history import, History.ini,
// and the wait for uploads.
#include <chrono>
#include <thread>

#include "Strandel/MonitorDev.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/FolderListing.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"
#include "SysUtils/TreeSearch.h"
#include "UploadWait.h"
#include "VendorCodes.h"

namespace {

constexpr int64_t kRequestPollMs = 50;
constexpr int kUploadWaitPasses = 600;
constexpr int64_t kUploadWaitPassMs = 1000;

}  // namespace

void LMonitorDev::Execute() {
  while (!IsTerminated()) {
    if (!historyRequested) {
      // A plain sleep: a timed-out event wait writes a log record, 20 a second here.
      std::this_thread::sleep_for(std::chrono::milliseconds(kRequestPollMs));
      continue;
    }
    historyRunning = true;
    ImportHistory();
    historyActive = false;
    historyRunning = false;
    historyRequested = false;
  }
}

void LMonitorDev::ImportHistory() {
  const LMonitorSettings settings = Settings();
  Log(0, u"", u"启动历史数据导入....." + settings.deviceFolder);
  historyCount = 0;
  groupFiles = 0;
  filesSinceWait = 0;
  groupKey.clear();
  groupFolder.clear();
  LoadHistory();
  bool done = historyIni_.ReadBool(settings.vendorCode, u"success", false);
  if (resetHistory.exchange(false)) {
    historyIni_.WriteBool(settings.vendorCode, u"success", false);
    SaveHistory(settings.historyIniPath);
    done = false;
  }
  if (done) {
    historyCount = historyIni_.ReadInteger(settings.vendorCode, u"size", 0);
    Log(0, u"", u"历史数据处理完成，共" + WideString(historyCount.load()) + u"条数据！");
  } else {
    ImportHistoryFolder(settings.deviceFolder);
    // The last group is recorded only after a complete walk: a stopped import may have copied part
    // of it, and a recorded group is never looked at again.
    if (historyRequested && settings.vendor != vendors::kVatech) CloseDicomGroup(true);
    if (historyRequested) {
      SetHistoryDone(true, historyCount);
      Log(0, u"", u"历史数据处理完成，共" + WideString(historyCount.load()) + u"条数据！");
    }
  }
  if (!historyRequested) Log(0, u"", u"停止历史数据导入过程。");
}

void LMonitorDev::ImportHistoryFolder(WideString folder) {
  folder = folder.TrimRight();
  if (folder.empty()) return;
  folder = IncludeTrailingBackslash(folder);
  const int32_t vendor = Settings().vendor;
  for (const LFolderItem& item : ListFolderItems(folder)) {
    if (item.folder) {
      ImportHistoryFolder(folder + item.name);
    } else if (!item.linkedFolder) {
      historyActive = true;
      ImportHistoryFile(vendor, folder, item.name);
    }
    if (!historyRequested) return;
  }
}

void LMonitorDev::ImportHistoryFile(int32_t vendor, const WideString& folder, const WideString& name) {
  const WideString ext = ExtractFileExt(name).LowerCase();
  bool converted = false;
  switch (vendor) {
    case vendors::kVatech:
      if (ext == u"dcm") ProcessDCM(folder, name);
      if (ext == u"ct") ProcessCT(folder, name);
      return;
    case vendors::kPointNix:
      if (ext == u"zip" || ext == u"cct") converted = PointNixSLCZIP(folder, name);
      if (ext == u"jpg") converted = PointNixJpg2Dcm(folder, name);
      break;
    case vendors::kGenoray:
      if (ext == u"dcm") ProcessDCM(folder, name);
      if (ext == u"jpg") converted = GENORAYJpg2Dcm(folder, name);
      break;
    case vendors::kSirona:
    case vendors::kSirona26:
      if (ext != u"xml") return;
      if (SironaCT2Dcm(AnsiString(folder), AnsiString(name), vendor == vendors::kSirona26)) ++historyCount;
      converted = SironaTif2Dcm(AnsiString(folder), AnsiString(name));
      break;
    case vendors::kSirona4:
      converted = Sirona4DCM(folder, name);
      break;
    case vendors::kMeyer:
    case vendors::kYofo:
    case vendors::kBondent:
    case vendors::kFeelin:
    case vendors::kCarestream7:
    case vendors::kDicom:
      ProcessDCM(folder, name);
      return;
    default:
      return;
  }
  if (converted) ++historyCount;
}

bool LMonitorDev::HasDicomFiles(const WideString& folder) { return TreeHasFileWithExtension(folder, u"dcm"); }

void WaitForUploadsIn(const WideString& sharedFolder, const std::atomic<bool>& requested) {
  for (int pass = 0; pass < kUploadWaitPasses; ++pass) {
    if (!requested || !LMonitorDev::HasDicomFiles(sharedFolder)) return;
    if (pass % 10 == 0) Log(0, u"", u"等待数据上传中....");
    std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(kUploadWaitPassMs)));
  }
}

void LMonitorDev::WaitForUploads() { WaitForUploadsIn(Settings().sharedFolder, historyRequested); }

void LMonitorDev::LoadHistory() {
  // A missing or unreadable file counts as empty.
  historyIni_.Clear();
  const WideString path = Settings().historyIniPath;
  if (FileExists(path)) historyIni_.LoadFromFile(path);
}

bool LMonitorDev::IsImported(const WideString& recordKey) {
  return historyIni_.ReadInteger(Settings().vendorCode, recordKey, -1) != -1;
}

void LMonitorDev::RecordImported(const WideString& recordKey, int32_t count) {
  const LMonitorSettings settings = Settings();
  historyIni_.WriteInteger(settings.vendorCode, recordKey, count);
  SaveHistory(settings.historyIniPath);
}

void LMonitorDev::SetHistoryDone(bool success, int32_t size) {
  const LMonitorSettings settings = Settings();
  historyIni_.WriteInteger(settings.vendorCode, u"size", size);
  historyIni_.WriteBool(settings.vendorCode, u"success", success);
  SaveHistory(settings.historyIniPath);
}

void LMonitorDev::SaveHistory(const WideString& path) {
  ForceDirectories(ExtractFileDir(path));
  historyIni_.SaveToFile(path, true);
}
