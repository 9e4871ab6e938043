// The device monitor's history side: the thread that waits for a history import, History.ini,
// and the wait for uploads.
#include <chrono>
#include <functional>
#include <thread>

#include "Strandel/MonitorDev.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "SysUtils/TimeScale.h"
#include "SysUtils/TreeSearch.h"
#include "DeviceTree.h"
#include "HistoryKeyText.h"
#include "UploadWait.h"
#include "VendorTable.h"

namespace {

constexpr int64_t kRequestPollMs = 50;
constexpr int kUploadWaitPasses = 600;
constexpr int64_t kUploadWaitPassMs = 1000;
// Marks the record keys that are paths below the device folder. The earlier keys (a folder's bare
// name, two names run together) never begin so: a path key never meets one of another folder.
constexpr char16_t kPathKeyMark[] = u"./";

}  // namespace

void LMonitorDev::Execute() {
  while (!IsTerminated()) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (historyRequested) {
        runGeneration_ = historyGeneration_.load();
        historyRunning = true;
      }
    }
    if (!historyRunning) {
      // A plain sleep: a timed-out event wait writes a log record, 20 a second here.
      std::this_thread::sleep_for(std::chrono::milliseconds(kRequestPollMs));
      continue;
    }
    try {
      ImportHistory();
    } catch (...) {
      // The thread object owns itself: an exception leaving Execute would delete the monitor
      // while GetInstance and the timer still point at it.
      LogCurrentException(u"LMonitorDev::Execute");
    }
    historyActive = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // After a Stop the request is already cleared, or is a new Start's, which runs next.
      if (!HistorySuperseded()) historyRequested = false;
      historyRunning = false;
    }
  }
}

void LMonitorDev::ImportHistory() {
  const LMonitorSettings settings = Settings();
  Log(0, u"", u"启动历史数据导入....." + settings.deviceFolder);
  historyCount = 0;
  historyFailures = 0;
  groupFiles = 0;
  groupFailed = false;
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
    if (HistoryGoing() && VendorRow(settings.vendor).historyClosesLastGroup) CloseDicomGroup(true);
    if (HistoryGoing()) {
      // Items that failed are tried again by the next import: the import is not complete.
      SetHistoryDone(historyFailures == 0, historyCount);
      if (historyFailures != 0)
        Log(2, u"LMonitorDev::ImportHistory", WideString(historyFailures) + u" items failed; the next import tries them again");
      Log(0, u"", u"历史数据处理完成，共" + WideString(historyCount.load()) + u"条数据！");
    }
  }
  if (!HistoryGoing()) Log(0, u"", u"停止历史数据导入过程。");
}

void LMonitorDev::ImportHistoryFolder(WideString folder) { WalkVendorFolder(LVendorWalk::kHistory, std::move(folder)); }

void LMonitorDev::CountHistoryConversion(LConversion result, const WideString& path) {
  if (result.kind() == LConversion::Converted) ++historyCount;
  if (result.kind() != LConversion::Failed) return;
  ++historyFailures;
  Log(2, u"LMonitorDev::ImportHistory", u"文件处理失败：" + path);
}

bool LMonitorDev::HistoryFileWritten(const WideString& path) {
  // A file met while the device still writes it would be taken half: the part would fail in the
  // upload and the item be recorded as imported.
  if (WaitUntilWritten(path, ScaledMs(2 * kSettleMs), [this] { return HistoryGoing(); })) return true;
  if (!HistoryGoing()) return false;
  ++historyFailures;
  Log(1, u"LMonitorDev::ImportHistory", u"file still being written, left for the next import: " + path);
  return false;
}

bool LMonitorDev::HasDicomFiles(const WideString& folder) { return TreeHasFileWithExtension(folder, u"dcm"); }

void WaitForUploadsIn(const WideString& sharedFolder, const std::function<bool()>& going) {
  for (int pass = 0; pass < kUploadWaitPasses; ++pass) {
    if (!going() || !LMonitorDev::HasDicomFiles(sharedFolder)) return;
    if (pass % 10 == 0) Log(0, u"", u"等待数据上传中....");
    std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(kUploadWaitPassMs)));
  }
}

void WaitForUploadsIn(const WideString& sharedFolder, const std::atomic<bool>& requested) {
  WaitForUploadsIn(sharedFolder, [&requested] { return requested.load(); });
}

void LMonitorDev::WaitForUploads() {
  WaitForUploadsIn(Settings().sharedFolder, [this] { return HistoryGoing(); });
}

void LMonitorDev::LoadHistory() {
  // A missing or unreadable file counts as empty: the import runs, at worst converting again what
  // an unreadable record held.
  historyIni_.Clear();
  const WideString path = Settings().historyIniPath;
  if (!FileExists(path)) return;
  try {
    historyIni_.LoadFromFile(path);
  } catch (...) {
    // Bound to no file: what the import records is written by SaveHistory, never again by the
    // record's destructor (which may run while the process exits, after the text tables it needs).
    historyIni_.LoadFromStream(nullptr);
    LogCurrentException(u"LMonitorDev::LoadHistory");
    return;
  }
  // Earlier versions wrote keys with escaped bytes as they are: they are taken over in the form
  // written now, which the next save puts into the file.
  LStringList sections;
  historyIni_.ReadSection(u"", sections);
  for (uint32_t s = 0; s < sections.Count(); ++s) {
    LStringList keys;
    historyIni_.ReadSection(sections[s], keys);
    for (uint32_t k = 0; k < keys.Count(); ++k) {
      if (!HasEscapedBytes(keys[k])) continue;
      const WideString value = historyIni_.ReadString(sections[s], keys[k], u"");
      historyIni_.DeleteValue(sections[s], keys[k]);
      const WideString stored = StoredHistoryKey(keys[k]);
      // A record already held in the new form stays as it is.
      if (historyIni_.ReadString(sections[s], stored, u"").empty()) historyIni_.WriteString(sections[s], stored, value);
    }
  }
}

WideString LMonitorDev::HistoryKey(const WideString& folder) const {
  return kPathKeyMark + PathBelow(folder, Settings().deviceFolder);
}

bool LMonitorDev::IsImported(const WideString& recordKey) {
  return historyIni_.ReadInteger(Settings().vendorCode, StoredHistoryKey(recordKey), -1) != -1;
}

bool LMonitorDev::IsImported(const WideString& recordKey, const WideString& earlierKey) {
  if (IsImported(recordKey) || IsImported(earlierKey)) return true;
  // The first path keys had no mark; those with a "/" name one path and nothing else.
  if (!recordKey.starts_with(kPathKeyMark)) return false;
  const WideString unmarked(recordKey.substr(std::u16string_view(kPathKeyMark).size()));
  return unmarked.find(u'/') != WideString::npos && IsImported(unmarked);
}

void LMonitorDev::RecordImported(const WideString& recordKey, int32_t count) {
  // An import that a Stop has overtaken must not write into the section of the next Start.
  if (HistorySuperseded()) return;
  const LMonitorSettings settings = Settings();
  historyIni_.WriteInteger(settings.vendorCode, StoredHistoryKey(recordKey), count);
  SaveHistory(settings.historyIniPath);
}

void LMonitorDev::SetHistoryDone(bool success, int32_t size) {
  if (HistorySuperseded()) return;
  const LMonitorSettings settings = Settings();
  historyIni_.WriteInteger(settings.vendorCode, u"size", size);
  historyIni_.WriteBool(settings.vendorCode, u"success", success);
  SaveHistory(settings.historyIniPath);
}

void LMonitorDev::SaveHistory(const WideString& path) {
  ForceDirectories(ExtractFileDir(path));
  historyIni_.SaveToFile(path, true);
}
