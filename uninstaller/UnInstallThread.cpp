#include "UnInstallThread.h"

#include <chrono>
#include <thread>

#include "InstallFolderCheck.h"
#include "SysUtils/FolderWatch.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/ProcessEnding.h"
#include "SysUtils/Registry.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/TimeScale.h"
#include "SysUtils/TreeRemoval.h"
#include "UninstallPlaces.h"

namespace {

constexpr int kEndAttempts = 20;
constexpr int64_t kEndPauseMs = 50;
constexpr int64_t kEndWaitMs = 600000;
constexpr int kRemovalPasses = 20;
constexpr int64_t kRemovalPauseMs = 500;


// Reports each file before it goes, logs each failure, and lets tests make deletions fail.
class ClearObserver : public LTreeRemovalObserver {
 public:
  ClearObserver(LUninstallStatus& status, const std::function<bool(const WideString&)>& fault)
      : status_(status), fault_(fault) {}
  bool BeforeDelete(const WideString& path) override {
    status_.SetMessage(u"删除文件" + ExtractFileName(path));
    return !(fault_ && fault_(path));
  }
  void OnFailure(int errorCode, const WideString& path) override {
    lastError = errorCode;
    Log(2, u"ClearDirectory", GetLastErrorTextW(errorCode) + u":" + path);
  }
  int lastError = 0;

 private:
  LUninstallStatus& status_;
  const std::function<bool(const WideString&)>& fault_;
};

// Sub-folder failures are logged once, as one record for the whole clean-up.
class FolderObserver : public LTreeRemovalObserver {
 public:
  void OnFailure(int errorCode, const WideString&) override { lastError = errorCode; }
  int lastError = 0;
};

}  // namespace

LUnInstallThread::LUnInstallThread(std::shared_ptr<LUninstallStatus> status, WideString installFolder)
    : status_(std::move(status)), installFolder_(std::move(installFolder)), wow64_(IsWow64()) {}

void LUnInstallThread::Execute() {
  status_->status = LUninstallStatus::kWorking;
  status_->progress = 0;
  status_->SetMessage(u"卸载服务...");
  const WideString folder = IncludeTrailingBackslash(installFolder_);

  WideString refusal;
  if (IsRemovableInstallFolder(folder, kUninstallerProgram, refusal)) {
    for (const char16_t* program : kRunningPrograms)
      if (!TerminateProcess(folder + program)) stillRunning_.push_back(folder + program);
    status_->progress = 10;
    status_->SetMessage(u"删除快捷方式...");
    RemoveShortcuts();
    RemoveRegistryEntries();
    status_->progress = 30;
    status_->SetMessage(u"删除程序文件...");
    RemoveInstallation(folder);
  } else {
    // The registry named something that is not an installation: remove nothing at all.
    Log(2, u"LUnInstallThread::Execute", u"nothing removed, the installation folder is refused: " + refusal);
  }
  ReportLeftovers(folder);
  status_->SetMessage(u"即将完成卸载...");
  status_->progress = 100;
  status_->status = LUninstallStatus::kDone;
}

bool LUnInstallThread::TerminateProcess(const WideString& path) {
  int errorCode = 0;
  for (int attempt = 0; attempt < kEndAttempts; ++attempt) {
    const LProcessEnding result = endingFault_ && endingFault_(path) ? LProcessEnding::NotEnded
                                                                     : EndProcessByPath(path, ScaledMs(kEndWaitMs), errorCode);
    if (result == LProcessEnding::NoneRunning) return true;
    SleepScaled(kEndPauseMs);
  }
  // Every attempt found one running: it goes on from the files about to be deleted.
  Log(2, u"LUnInstallThread::TerminateProcess",
      u"TerminateProcess process Error, process name:" + path + u",msg:" + GetLastErrorTextW(errorCode));
  return false;
}

bool LUnInstallThread::ClearDirectory(const WideString& folder) {
  const LPathFacts facts = GetPathFacts(folder);
  if (!facts.isFolder) return false;
  ClearObserver files(*status_, deletionFault_);
  if (!RemoveTreeFiles(folder, files)) return false;
  FolderObserver folders;
  if (RemoveEmptySubFolders(folder, folders)) return true;
  Log(2, u"ClearDirectory", u"ClearEmptyDir Error, " + GetLastErrorTextW(folders.lastError));
  return false;
}

void LUnInstallThread::RemoveShortcuts() {
  const WideString shortcut = DesktopShortcutPath();
  if (!shortcut.empty() && IsShellFolderUsable(ExtractFileDir(shortcut))) {
    // Deleted as what it is: a link named like the shortcut is removed, its target left alone.
    if (GetPathFacts(shortcut).exists) RemoveFileEntry(shortcut);
  }
  const WideString startMenu = StartMenuFolderPath();
  if (!startMenu.empty() && IsShellFolderUsable(startMenu)) {
    ClearDirectory(startMenu);
    RemoveDir(startMenu);
  }
}

bool LUnInstallThread::IsShellFolderUsable(const WideString& folder) {
  // The shell folders come from the registry like the installation folder and get its checks: a
  // value such as "<folder>/../elsewhere" must not lead the removal out of the shell's folders.
  if (!GetPathFacts(folder).exists) return false;
  WideString refusal;
  if (IsRemovableFolder(folder, refusal)) return true;
  Log(2, u"LUnInstallThread::RemoveShortcuts", u"shell folder refused: " + refusal);
  return false;
}

void LUnInstallThread::RemoveRegistryEntries() {
  const int32_t error = RegistryDeleteKey(LRegistryHive::LocalMachine, UninstallKeyPath(wow64_));
  if (error != kRegistryOk) Log(2, u"UnInstll", u"RegDeleteKey error" + WideString(static_cast<int>(error)));
  if (RegistryKeyExists(LRegistryHive::LocalMachine, RunKeyPath(wow64_)))
    RegistryDeleteValue(LRegistryHive::LocalMachine, RunKeyPath(wow64_), kRunValue);
}

void LUnInstallThread::ReportLeftovers(const WideString& folder) {
  // A folder that was refused still exists even when its path only looks odd ("a/../a").
  if (GetPathFacts(folder).exists) status_->AddLeft(installFolder_);
  const WideString key = UninstallKeyPath(wow64_);
  if (RegistryKeyExists(LRegistryHive::LocalMachine, key)) status_->AddLeft(key);
  WideString runValue;
  if (RegistryReadValue(LRegistryHive::LocalMachine, RunKeyPath(wow64_), kRunValue, runValue))
    status_->AddLeft(RunValuePath(wow64_));
  // Checked whatever the removal did with them: a refused shell folder's entry is left as well.
  for (const WideString& entry : {DesktopShortcutPath(), StartMenuFolderPath()})
    if (!entry.empty() && GetPathFacts(entry).exists) status_->AddLeft(entry);
  for (const WideString& program : stillRunning_) status_->AddLeft(program + u"（仍在运行）");
  for (const WideString& left : status_->Left()) Log(2, u"LUnInstallThread::Execute", u"not removed: " + left);
}

void LUnInstallThread::RemoveInstallation(const WideString& folder) {
  for (int pass = 0; pass < kRemovalPasses; ++pass) {
    if (folder.TrimRight().empty() || !GetPathFacts(folder).isFolder) break;
    ClearDirectory(folder);
    RemoveDir(folder);
    SleepScaled(kRemovalPauseMs);
  }
}
