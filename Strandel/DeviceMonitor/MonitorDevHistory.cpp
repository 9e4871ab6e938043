// The device monitor's history side: the thread that waits for a history import, History.ini,
// and the wait for uploads.
#include <chrono>
#include <thread>

#include "Strandel/MonitorDev.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"
#include "SysUtils/TreeSearch.h"
#include "UploadWait.h"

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
  LoadHistory();
  // The walk over the export folder and the vendor converters come with the history import; until
  // then a request only loads the record.
  if (!historyRequested) Log(0, u"", u"停止历史数据导入过程。");
}

void LMonitorDev::OnTimer() {
  // Real-time task processing (the task files of the watcher) comes with the real-time import.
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
  ForceDirectories(ExtractFileDir(settings.historyIniPath));
  historyIni_.SaveToFile(settings.historyIniPath, true);
}

void LMonitorDev::SetHistoryDone(bool success, int32_t size) {
  const LMonitorSettings settings = Settings();
  historyIni_.WriteInteger(settings.vendorCode, u"size", size);
  historyIni_.WriteBool(settings.vendorCode, u"success", success);
  ForceDirectories(ExtractFileDir(settings.historyIniPath));
  historyIni_.SaveToFile(settings.historyIniPath, true);
}
