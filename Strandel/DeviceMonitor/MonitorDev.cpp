#include "Strandel/MonitorDev.h"

#include <chrono>
#include <thread>

#include "SysUtils/CanonicalPath.h"
#include "SysUtils/EventObject.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"
#include "SysUtils/Timer.h"
#include "ConvertedFiles.h"
#include "DeviceTree.h"
#include "TaskSchedule.h"
#include "VendorTable.h"

namespace {

constexpr uint32_t kTimerIntervalMs = 500;
constexpr int kHistoryEndWaitPolls = 500;

std::mutex& InstanceLock() {
  static std::mutex lock;
  return lock;
}
LMonitorDev*& InstancePointer() {
  static LMonitorDev* instance = nullptr;
  return instance;
}
WideString& LibraryFolderSetting() {
  static WideString folder;
  return folder;
}

// Tells Shutdown that the history thread has ended (the object is deleted right after).
class EndObserver : public LThreadNotifyEvent {
 public:
  void OnThreadFinished(LThread*) override { ended.Set(); }
  LEventObject ended{true, false};
};
EndObserver& MonitorEnd() {
  static EndObserver observer;
  return observer;
}


WideString WithSeparator(const WideString& path) { return IncludeTrailingBackslash(path.TrimRight()); }

}  // namespace

LMonitorDev* LMonitorDev::GetInstance() {
  std::lock_guard<std::mutex> hold(InstanceLock());
  LMonitorDev*& instance = InstancePointer();
  if (!instance) {
    instance = new LMonitorDev();
    MonitorEnd().ended.Reset();
    instance->SetNotify(&MonitorEnd());
    instance->LThread::Start();  // the history thread waits for a request from now on
  }
  return instance;
}

void LMonitorDev::Shutdown() {
  LMonitorDev* instance = nullptr;
  {
    std::lock_guard<std::mutex> hold(InstanceLock());
    std::swap(instance, InstancePointer());
  }
  if (!instance) return;
  instance->Stop();
  instance->Terminate();  // the thread may end and delete the object from here on
  MonitorEnd().ended.Wait(10000);
}

void LMonitorDev::SetLibraryFolder(const WideString& folder) {
  std::lock_guard<std::mutex> hold(InstanceLock());
  LibraryFolderSetting() = folder;
}

WideString LMonitorDev::LibraryFolder() {
  {
    std::lock_guard<std::mutex> hold(InstanceLock());
    if (!LibraryFolderSetting().empty()) return LibraryFolderSetting();
  }
  return ExtractFileDir(GetModulePath());
}

LMonitorDev::LMonitorDev()
    : historyRecord_(std::make_unique<LHistoryRecord>(*this)),
      watcher_(std::make_unique<LWatcherProcess>(*this)),
      taskSchedule_(std::make_unique<LTaskSchedule>()),
      tickSettle_(std::make_unique<LTickSettle>()),
      converted_(std::make_unique<ConvertedFiles>()) {}

LMonitorDev::~LMonitorDev() = default;

bool LMonitorDev::Fail(const WideString& text) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    errorText_ = text;
  }
  Log(2, u"LMonitorDev::Start", text);
  return false;
}

bool LMonitorDev::Start(WideString devicePath, WideString sharedPath, WideString vendorEntry, bool history) {
  // A watcher that could not be started still leaves the timer running: never a second one.
  if (WatcherProcessId() != 0 || HasTimer()) {
    Log(1, u"LMonitorDev::Start", u"监听已启动.....");
    return true;
  }
  if (devicePath.empty()) return Fail(u"设备存储目录不能为空！");
  if (!DirectoryExists(devicePath)) return Fail(u"设备存储目录不存在:" + devicePath);
  if (sharedPath.empty()) return Fail(u"共享目录不能为空！");
  // Compared as the folders they are: the same folder, or one inside the other, would feed the
  // converted files back into the watch.
  if (devicePath == sharedPath || SameOrNestedFolders(devicePath, sharedPath))
    return Fail(u"设备存储目录、共享目录不能为相同目录！");
  if (!DirectoryExists(sharedPath)) return Fail(u"共享目录不存在:" + sharedPath);
  if (vendorEntry == kNoVendor) return Fail(u"未选择设备商!");

  const WideString library = LibraryFolder();
  LMonitorSettings settings = Settings();
  if (const LVendor* row = FindVendor(vendorEntry)) {
    settings.vendor = row->vendor;
    settings.vendorCode = row->code;
  }
  settings.deviceName = vendorEntry;
  settings.deviceFolder = WithSeparator(devicePath);
  settings.sharedFolder = WithSeparator(sharedPath);
  settings.watcherPath = library + u"/Faldmere";
  if (!FileExists(settings.watcherPath) || DirectoryExists(settings.watcherPath))
    return Fail(u"设备监听程序不存在:" + settings.watcherPath);
  settings.historyIniPath = library + u"/Settings/History.ini";
  settings.taskFolder = library + u"/tempfile/task/";
  ForceDirectories(settings.taskFolder);
  {
    std::lock_guard<std::mutex> hold(lock_);
    settings_ = settings;
  }
  StartWatcher();
  monitoring = true;
  std::lock_guard<std::mutex> hold(lock_);
  if (history) historyRequested = true;
  timer_ = new LTimer(u"ListenDir", this, static_cast<uint32_t>(ScaledMs(kTimerIntervalMs)));
  return true;
}

void LMonitorDev::Stop() {
  monitoring = false;
  LTimer* timer = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A running import sees the new generation and ends, even when a Start requests another
    // import before it has looked.
    historyRequested = false;
    ++historyGeneration_;
    std::swap(timer, timer_);
  }
  if (timer) timer->Stop();  // waits for a running tick; the timer then frees itself
  watcher_->EndWatcher();
  EndTaskDiskNotice();
  // Every step of the import looks at the generation (an extraction between blocks, the upload
  // wait at every pass): it ends soon.
  for (int i = 0; i < kHistoryEndWaitPolls && historyRunning; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool LMonitorDev::HistorySuperseded() const { return historyRunning && historyGeneration_ != runGeneration_; }

bool LMonitorDev::HistoryGoing() const { return historyRequested && !HistorySuperseded(); }

bool LMonitorDev::HasTimer() const {
  std::lock_guard<std::mutex> hold(lock_);
  return timer_ != nullptr;
}

WideString LMonitorDev::ErrorText() const {
  std::lock_guard<std::mutex> hold(lock_);
  return errorText_;
}

LMonitorSettings LMonitorDev::Settings() const {
  std::lock_guard<std::mutex> hold(lock_);
  return settings_;
}
