// Commands 143 to 146: the shared-folder listener's start and stop, and the folder the host is
// offered when none was chosen; with them the set-up of the third mode's folder record.
#include "Strandel/AccountInfo.h"
#include "Strandel/SharedFolderListener.h"
#include "Strandel/UploadList.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/FolderListing.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Paths.h"
#include "SysUtils/Timer.h"

namespace {

constexpr uint32_t kListenInterval = 500;
constexpr uint32_t kFastListenInterval = 5;

}  // namespace

bool LSharedFolderListener::StartListener(const LJSON& in, LJSON& out) {
  LJSON command;
  command = in;
  const bool startup = command["startup"].GetBool();
  SetSharedFolder(command["path"].GetString());
  if (!startup) {
    out["state"].SetBool(true);
    return true;
  }
  StartListening(kListenInterval, out, true);
  return true;
}

// The fast mode leaves a running listener alone.
bool LSharedFolderListener::StartFastListener(const LJSON& in, LJSON& out) {
  if (listenTimer) return true;
  LJSON command;
  command = in;
  SetSharedFolder(command["path"].GetString());
  StartListening(kFastListenInterval, out, false);
  return true;
}

void LSharedFolderListener::StartListening(uint32_t interval, LJSON& out, bool reportStartup) {
  if (sharedFolder.empty()) {
    out["state"].SetBool(false);
    out["message"].SetString(WideString(u"服务启动失败，共享目录不能为空！"));
    return;
  }
  ForceDirectories(sharedFolder);
  // A share that is not mounted, or a file in the folder's place: nothing would ever arrive there.
  if (!DirectoryExists(sharedFolder)) {
    StopListening();
    out["state"].SetBool(false);
    out["message"].SetString(u"服务启动失败，共享目录 (" + sharedFolder + u") 无法创建或不是文件夹！");
    return;
  }
  // A second start replaces the running timer: only one timer ever delivers the listener's ticks.
  // It stops before the preparation, which changes tables that the ticks use.
  StopListening();
  PrepareSharedFolder();
  // A new listener tries again the sources that could not be stored.
  unstoredFiles.clear();
  listenTimer = new LTimer(u"ListenDir", &list_, interval);
  out["state"].SetBool(true);
  if (reportStartup) out["startup"].SetBool(true);
  out["message"].SetString(u"共享目录 (" + sharedFolder + u") ，等待接收中...");
}

bool LSharedFolderListener::StopListener(const LJSON&, LJSON& out) {
  StopListening();
  out["message"].SetString(WideString(u"共享目录 监听已停止！"));
  return true;
}

// Once Stop has returned no tick runs or will start; the timer deletes itself.
void LSharedFolderListener::StopListening() {
  if (!listenTimer) return;
  listenTimer->Stop();
  listenTimer = nullptr;
}

bool LSharedFolderListener::ReportSharedFolder(const LJSON&, LJSON& out) {
  if (!sharedFolder.empty()) {
    out["path"].SetString(sharedFolder);
    return true;
  }
  const WideString folder = ExtractFileDir(list_.ModuleFolder()) + u"/temp0";
  ForceDirectories(folder);
  out["path"].SetString(folder);
  return true;
}

// In the third mode each first-level folder of the shared folder is a study that a vendor's
// software wrote; the folders already there when listening first starts count as imported.
bool LSharedFolderListener::PrepareSharedFolder() {
  if (sharedFolder.empty()) return false;
  LUploadThread& thread = list_.Uploader();
  thread.ReadFactoryName();
  LAccountInfo account = thread.LastAccount();
  if (account.ThirdMode && !account.ThirdDirsReady) {
    SnapshotSharedFolder();
    account.ThirdDirsReady = true;
    thread.SetLastAccount(account);
  }
  if (account.ThirdMode && account.ThirdDirsReady) {
    if (FileExists(thread.GetThirdDirIniPath()))
      LoadThirdDirs();
    else
      SnapshotSharedFolder();
  }
  if (!account.ThirdMode && FileExists(thread.GetThirdDirIniPath())) {
    SnapshotSharedFolder();
    account.ThirdMode = true;
    account.ThirdDirsReady = true;
    thread.SetLastAccount(account);
    thread.WriteFactoryName();
  }
  return true;
}

bool LSharedFolderListener::SnapshotSharedFolder() {
  const WideString folder = IncludeTrailingBackslash(sharedFolder);
  if (folder.empty()) return false;
  for (const LFolderInfo& sub : ListFirstLevelFolders(folder)) thirdDirs[folder + sub.name] = ThirdDirState{true, sub.created};
  SaveThirdDirs();
  return true;
}

WideString LSharedFolderListener::SharedFolder() const {
  std::lock_guard<std::mutex> guard(sharedFolderLock_);
  return sharedFolder;
}

void LSharedFolderListener::SetSharedFolder(const WideString& folder) {
  std::lock_guard<std::mutex> guard(sharedFolderLock_);
  sharedFolder = folder;
}
