#include "Strandel/UploadThread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "Login/LoginSession.h"
#include "Upload/UploadListReload.h"
#include "OVGeneral/ServiceConfig.h"
#include "Strandel/Commands.h"
#include "Strandel/FrameObject.h"
#include "Strandel/PartAborts.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/FileNamePart.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/PayloadCipher.h"
#include "SysUtils/PrivateFolder.h"
#include "SysUtils/TimeScale.h"
#include "WebService/HttpClient.h"

namespace {

struct DefaultUrl {
  std::mutex lock;
  WideString url;
};

DefaultUrl& DefaultUrlSetting() {
  static DefaultUrl setting;
  return setting;
}

constexpr int64_t kIdleLookMs = 1000;

bool IsLogin(int32_t number) {
  return number == cmd::kLoginPassword || number == cmd::kLoginQRCode || number == cmd::kLoginSaas;
}

}  // namespace

LUploadThread& GetUploadThread() {
  static LUploadThread* const thread = [] {
    auto* made = new LUploadThread(ExtractFileDir(GetModulePath()), LServiceConfig::GetInstance());
    made->Start();
    // A request still running when the process exits would use the cipher settings and the
    // crypto and transport libraries after their exit clean-up: the thread is stopped first. Exit
    // handlers and the destructors of statics run in reverse order of set-up, so what a request
    // uses is set up before this handler is registered.
    DecryptPayload(EncryptPayload("warm-up"));
    { LHttpClient transport("http://127.0.0.1/"); }
    std::atexit([] {
      // The thread deletes itself once it has stopped: its end is awaited through the event taken first.
      LEventObject finished = thread->FinishedEvent();
      thread->Stop();
      finished.Wait(LEventObject::INFINITE);
    });
    return made;
  }();
  return *thread;
}

WideString LUploadThread::DefaultWorkUrl() {
  std::lock_guard<std::mutex> guard(DefaultUrlSetting().lock);
  return DefaultUrlSetting().url;
}

void LUploadThread::SetDefaultWorkUrl(const WideString& url) {
  std::lock_guard<std::mutex> guard(DefaultUrlSetting().lock);
  DefaultUrlSetting().url = url;
}

LUploadThread::LUploadThread(const WideString& moduleFolder, LServiceConfig& config)
    : moduleFolder_(moduleFolder), config_(config), logins_(std::make_unique<LLoginSession>(*this, moduleFolder, config)),
      reload_(std::make_unique<LUploadListReload>(*this)) {
  SetDeviceID();
  WideString url = config_.GetDistributionServer();
  if (url.empty()) {
    url = DefaultWorkUrl();
    Log(1, u"LUploadThread::LUploadThread", u"WorkUrl is NOT Set, Using Default: " + url);
  }
  SetWorkUrl(url);
}

// Here, where the login session and the reload are complete types.
LUploadThread::~LUploadThread() = default;

void LUploadThread::Execute() {
  std::thread reloads([this] { RunReloads(); });
  reloadsApart_ = true;
  while (!IsTerminated()) {
    try {
      if (ring_.Empty()) {
        PostDueLoginRetry();
        Polling();
        // The aborts of uploads in parts whose jobs went (the list hands them over, never waiting),
        // and the listings of a stored object's uploads the store did not answer.
        SendDuePartAborts();
        // Only a QR scan in progress is polled every 10 ms; without one (it starts with a command)
        // the thread sleeps until a command arrives, looking at the end flag and the waiting
        // aborts once a second.
        const bool scanning = !PollingStopped() && !ScanID().empty();
        ring_.WaitForPost(scanning ? ScaledMs(10) : kIdleLookMs);
        continue;
      }
      int32_t logins = 0;
      std::vector<LCommandSlot> batch = TakeCommands(logins);
      // A reload posted before the thread ran goes to the reload thread too.
      std::vector<LCommandSlot> here;
      for (LCommandSlot& slot : batch)
        if (OnReloadThread(slot.Number))
          reloadRing_.Post(slot.Window, *slot.Command);
        else
          here.push_back(std::move(slot));
      RunCommands(std::move(here));
      EndLogins(logins);
    }
    LOG_CATCH_ALL(u"LUploadThread::Execute")
  }
  reloadRing_.Close();
  reloads.join();
}

void LUploadThread::RunReloads() {
  for (;;) {
    reloadRing_.WaitForPost(kIdleLookMs);
    if (reloadRing_.Closed()) return;
    // A reload never waits for a login: the list's folder is the one of the account known when it
    // runs, before any login the folder without an account, where the objects received meanwhile
    // are kept; a received study's row then shows while the first login still tries. A list read
    // so reads the account's list too, once the first login has set an account.
    if (!LastAccount().FolderKey().empty()) RunCommands(reload_->TakeAccountReloads());
    if (reloadRing_.Empty()) continue;
    RunCommands(reloadRing_.TakeBatch());
  }
}

// The reload, and the settle of a study received before the login, which reads and writes the same
// records: one after the other, never waiting for a login.
bool LUploadThread::OnReloadThread(int32_t command) { return command == cmd::kReloadList || command == cmd::kSettleStudy; }

bool LUploadThread::FirstLoginUnderWay() {
  if (!LastAccount().FolderKey().empty()) return false;
  if (logins_->Retry().Kept()) return true;
  std::lock_guard<std::mutex> guard(loginsLock_);
  return loginsOpen_ > 0;
}

bool LUploadThread::UploadsWaitForAccount() const { return LastAccount().FolderKey().empty(); }

void LUploadThread::PostDueLoginRetry() {
  LFrameTarget window;
  LJSON command;
  if (logins_->Retry().TakeDue(window, command)) PostCommand(window, command);
}

void LUploadThread::PostCommand(const LFrameTarget& window, const LJSON& command) {
  const int32_t number = LFrameObject::CommandOf(command);
  if (OnReloadThread(number) && reloadsApart_) {
    reloadRing_.Post(window, command);
    return;
  }
  if (!IsLogin(number)) {
    ring_.Post(window, command);
    return;
  }
  // Under the lock a batch is taken with: the batch that takes this login counts it.
  std::lock_guard<std::mutex> guard(loginsLock_);
  ring_.Post(window, command);
  ++loginsOpen_;
}

std::vector<LCommandSlot> LUploadThread::TakeCommands(int32_t& logins) {
  std::lock_guard<std::mutex> guard(loginsLock_);
  logins = loginsOpen_;
  return ring_.TakeBatch();
}

void LUploadThread::EndLogins(int32_t logins) {
  if (logins == 0) return;
  std::lock_guard<std::mutex> guard(loginsLock_);
  loginsOpen_ -= logins;
}

// The thread cannot end before Terminate set its flag: closing the ring first is safe.
void LUploadThread::Stop() {
  ring_.Close();
  Terminate();
}

void LUploadThread::RunPendingCommands() {
  int32_t logins = 0;
  std::vector<LCommandSlot> batch = TakeCommands(logins);
  RunCommands(std::move(batch));
  EndLogins(logins);
}

void LUploadThread::RunCommands(std::vector<LCommandSlot> batch) {
  for (LCommandSlot& slot : batch) {
    try {
      OnCommand(slot);
    } catch (const std::exception& e) {
      LogException(e, "UploadThread", __LINE__);
    } catch (...) {
      Log(2, u"LUploadThread::Execute", u"An unknown exception error!");
    }
  }
}

void LUploadThread::OnCommand(LCommandSlot& slot) {
  switch (slot.Number) {
    case cmd::kLoginPassword:
      LoginPassword(slot);
      break;
    case cmd::kLoginQRCode:
      LoginQRCode(slot);  // always resumes the polling
      break;
    case cmd::kLoginSaas:
      LoginSaas(slot);
      break;
    case cmd::kStopQRPolling:
      logins_->StopPolling();
      break;
    case cmd::kPatientSearch:
      GetPatientList(slot);
      break;
    case cmd::kReloadList:
      LoadUploadList(slot);
      break;
    case cmd::kSettleStudy:
      SettleStudy(slot);
      break;
    case cmd::kAnalyseFiles:
      DicomAnalysis(slot);
      break;
    default:
      break;
  }
}

void LUploadThread::Answer(const LCommandSlot& slot, const LJSON& message) {
  LFrameObject::UserMessageTo(slot.Window, message);
}

int32_t LUploadThread::CurrentYear() const { return LDateTime::Now().GetYear(); }


WideString LUploadThread::GetTempDir() const {
  const LAccountInfo account = LastAccount();
  if (account.FolderKey().empty())
    Log(2, u"LUploadThread::GetTempDir", account.isSaas ? u"LastAccount.doctorid == NULL" : u"LastAccount.GUID == NULL");
  return AccountFolder(account.FolderKey());
}

WideString LUploadThread::AccountFolder(const WideString& account) const {
  WideString key;
  if (!account.empty() && !MakeFileNamePart(account, key))
    Log(2, u"LUploadThread::AccountFolder", u"The account key makes no folder name: " + account);
  WideString folder = GetTempRoot();
  if (!key.empty()) folder += key + u"/";
  ForcePrivateDirectories(folder);
  return folder;
}

WideString LUploadThread::GetTempRoot() const { return moduleFolder_ + u"/tempfile/"; }

WideString LUploadThread::GetDicomDir() const {
  const WideString folder = GetTempDir() + u"dicom/";
  ForcePrivateDirectories(folder);
  return folder;
}

WideString LUploadThread::AccountDicomDir(const WideString& key) const {
  const WideString folder = AccountFolder(key) + u"dicom/";
  ForcePrivateDirectories(folder);
  return folder;
}

WideString LUploadThread::GetTransferDir() const {
  const WideString folder = GetTempDir() + u"transfer/";
  ForcePrivateDirectories(folder);
  return folder;
}

// One error folder for what the analysis parks, what the forwarder sets aside and what the
// cleaner clears.
WideString LUploadThread::GetErrorDir() const {
  const WideString folder = GetTempDir() + u"error/";
  ForcePrivateDirectories(folder);
  return folder;
}
