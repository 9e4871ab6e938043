// The device monitor's history side: the thread that waits for a history import, its walk's
// counts, and the wait for uploads (History.ini is LHistoryRecord's).
#include <chrono>
#include <functional>
#include <thread>

#include "Strandel/MonitorDev.h"
#include "SysUtils/Log.h"
#include "SysUtils/TimeScale.h"
#include "SysUtils/TreeSearch.h"
#include "DeviceTree.h"
#include "UploadWait.h"
#include "VendorTable.h"

namespace {

constexpr int64_t kRequestPollMs = 50;
constexpr int kUploadWaitPasses = 600;
constexpr int64_t kUploadWaitPassMs = 1000;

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
  historySettle_.reset();  // each walk looks at the files afresh
  LHistoryRecord& record = HistoryRecord();
  record.LoadHistory();
  bool done = record.HistoryDone(settings);
  if (resetHistory.exchange(false)) {
    record.ResetHistoryDone(settings);
    done = false;
  }
  if (done && record.HoldsEarlierFolderKeys(settings)) {
    // An earlier version's folder key may claim an archive it never extracted: the walk looks at
    // every archive such a key stands for, once.
    Log(1, u"LMonitorDev::ImportHistory", u"History.ini holds folder keys of an earlier version: the folder is walked once more");
    done = false;
  }
  if (done) {
    historyCount = record.HistorySize(settings);
    Log(0, u"", u"历史数据处理完成，共" + WideString(historyCount.load()) + u"条数据！");
  } else {
    ImportHistoryFolder(settings.deviceFolder);
    // The last group is recorded only after a complete walk: a stopped import may have copied part
    // of it, and a recorded group is never looked at again.
    if (HistoryGoing() && VendorRow(settings.vendor).historyClosesLastGroup) CloseDicomGroup(true);
    if (HistoryGoing()) {
      // Items that failed are tried again by the next import: the import is not complete.
      record.SetHistoryDone(historyFailures == 0, historyCount);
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

bool LMonitorDev::HistoryImageConverted(const WideString& path) {
  const WideString key = HistoryRecord().HistoryKey(path);
  if (!HistoryRecord().IsImported(key)) return false;
  ++historyCount;
  Log(0, u"", u"已处理" + WideString(historyCount.load()) + u" :" + key);
  return true;
}

void LMonitorDev::RecordHistoryImage(const WideString& path) {
  HistoryRecord().RecordImported(HistoryRecord().HistoryKey(path), historyCount);
}

bool LMonitorDev::HistoryFileWritten(const WideString& path) {
  // A file met while the device still writes it would be taken half: the part would fail in the
  // upload and the item be recorded as imported.
  // Judged over one settle span for all files of the walk: a file dated ahead stays young for
  // ever, and a wait of its own for each would hold the walk up for minutes.
  if (!historySettle_) historySettle_ = std::make_unique<LWalkSettle>(Settings().deviceFolder);
  if (historySettle_->Written(path, [this] { return HistoryGoing(); })) return true;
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
