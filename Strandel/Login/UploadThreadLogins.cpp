// The upload thread's login members: each hands on to the thread's login session.
#include "Login/LoginSession.h"
#include "Strandel/UploadThread.h"

// The members below keep no state and take no lock of their own. They use logins_ unchecked, so
// the session must exist before the first call and outlive the last.
LAccountInfo LUploadThread::LastAccount() const { return logins_->LastAccount(); }
void LUploadThread::SetLastAccount(const LAccountInfo& account) { logins_->SetLastAccount(account); }
std::optional<LAccountInfo> LUploadThread::LoginOf(const WideString& key) const { return logins_->LoginOf(key); }
WideString LUploadThread::WorkUrl() const { return logins_->WorkUrl(); }
// The one-address form, taking a wide string; the overload with two narrow strings goes to a
// different session method and returns its result.
void LUploadThread::SetWorkUrl(const WideString& url) { logins_->SetWorkUrl(url); }
WideString LUploadThread::DeviceID() const { return logins_->DeviceID(); }
WideString LUploadThread::UIDSuffix() const { return logins_->UIDSuffix(); }
bool LUploadThread::PollingStopped() const { return logins_->PollingStopped(); }
bool LUploadThread::AutoLogin() const { return logins_->AutoLogin(); }
WideString LUploadThread::LastLoginFailure() const { return logins_->LastLoginFailure(); }
uint32_t LUploadThread::LoginOutcomes() const { return logins_->LoginOutcomes(); }
WideString LUploadThread::ScanID() const { return logins_->ScanID(); }
// A reference, not a copy: it must not be used after the session is gone, and a LoginQRCode that
// loads a new code clears and refills the image.
LMemoryStream& LUploadThread::QRCodeStream() { return logins_->QRCodeStream(); }

void LUploadThread::SetDeviceInfo(const LAccountInfo& account, const WideString& deviceID) {
  logins_->SetDeviceInfo(account, deviceID);
}
void LUploadThread::SetDeviceID() { logins_->SetDeviceID(); }

bool LUploadThread::ReadFactoryName() { return logins_->ReadFactoryName(); }
bool LUploadThread::WriteFactoryName() { return logins_->WriteFactoryName(); }
WideString LUploadThread::GetThirdDirIniPath() const { return logins_->GetThirdDirIniPath(); }
WideString LUploadThread::GetFactoryNamePath() const { return logins_->GetFactoryNamePath(); }

// May hold the caller long: during automatic login the session repeats a failed post, and starts
// no further attempt once the time spent and the next pause would pass 43 s (11 attempts of 3 s
// and 10 s of pauses).
bool LUploadThread::Post(const LJSON& request, LJSON& answer, const AnsiString& path) {
  return logins_->Post(request, answer, path);
}

// One attempt whatever the login mode; on failure reason, unless null, can receive a text for the
// operator.
bool LUploadThread::PostOnce(const LJSON& request, LJSON& answer, const AnsiString& path, WideString* reason) {
  return logins_->PostOnce(request, answer, path, reason);
}
void LUploadThread::LoginPassword(LCommandSlot& slot) { logins_->LoginPassword(slot); }
void LUploadThread::LoginSaas(LCommandSlot& slot) { logins_->LoginSaas(slot); }
void LUploadThread::LoginQRCode(LCommandSlot& slot) { logins_->LoginQRCode(slot); }
// Takes no slot: its answers go to the window of the LoginQRCode command that fetched the code.
void LUploadThread::Polling() { logins_->Polling(); }
bool LUploadThread::GetUserBaseInfo() { return logins_->GetUserBaseInfo(); }
bool LUploadThread::SetWorkUrl(const AnsiString& workUrl, const AnsiString& webUrl) {
  return logins_->SetWorkUrl(workUrl, webUrl);
}
