// LLoginSession: the operator's login at the work server, as the upload thread keeps and runs it:
// the logged-in account, the work-server address, the device identity this installation reports,
// the QR login's state, and the logins themselves (commands 110, 111, 122 and the QR polling).
// The upload thread owns one and forwards its login members to it; the session answers the
// commands' views through the thread (LUploadThread::Answer) and pauses on the thread's stop flag.
//
// Other threads read the account, the address and the device id as copies taken under a lock;
// the logins and the polling run on the upload thread only.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "Login/LoginRetry.h"
#include "Strandel/AccountInfo.h"
#include "Strandel/CommandRing.h"
#include "SysUtils/JSON.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Strings.h"

class LServiceConfig;
class LUploadThread;

class LLoginSession {
 public:
  LLoginSession(LUploadThread& thread, const WideString& moduleFolder, LServiceConfig& config);
  LLoginSession(const LLoginSession&) = delete;
  LLoginSession& operator=(const LLoginSession&) = delete;

  // The login state, as copies (see LUploadThread for each).
  LAccountInfo LastAccount() const;
  // The account of a successful login; the start state forgets every login of the run.
  void SetLastAccount(const LAccountInfo& account);
  // The account of this run's last login under the folder key, as that login keeps it (its
  // passwords included, in memory only); none when no login of this run had that key.
  std::optional<LAccountInfo> LoginOf(const WideString& key) const;
  WideString WorkUrl() const;
  void SetWorkUrl(const WideString& url);
  WideString DeviceID() const;
  // The dental id of the last clinic login, else the user GUID of the logged-in account.
  WideString UIDSuffix() const;
  // Why the last login failed, as its message 310 said; empty once one got through or before any.
  WideString LastLoginFailure() const;
  // Counts the logins' outcomes (each failure and success): a view repaints what depends on them
  // when it changed.
  uint32_t LoginOutcomes() const { return outcomes_.load(); }
  // An automatic login that had no answer is kept to be tried again (LLoginRetry).
  LLoginRetry& Retry() { return retry_; }
  bool PollingStopped() const { return pollingStopped_.load(); }
  void StopPolling() { pollingStopped_ = true; }
  bool AutoLogin() const { return autoLogin_.load(); }
  WideString ScanID() const;
  LMemoryStream& QRCodeStream() { return qrCodeStream_; }

  void SetDeviceInfo(const LAccountInfo& account, const WideString& deviceID);
  void SetDeviceID();
  bool ReadFactoryName();
  bool WriteFactoryName();
  WideString GetThirdDirIniPath() const;
  WideString GetFactoryNamePath() const;

  // reason, when given, says why no answer came, as the operator can act on it: "证书不受信任",
  // "应答无法识别" (a page that is no enciphered object), the HTTP status the server answered, no
  // answer in time, no connection.
  bool Post(const LJSON& request, LJSON& answer, const AnsiString& path, WideString* reason = nullptr);
  // The same exchange tried once whatever AutoLogin says.
  bool PostOnce(const LJSON& request, LJSON& answer, const AnsiString& path, WideString* reason = nullptr);
  void LoginPassword(LCommandSlot& slot);
  void LoginSaas(LCommandSlot& slot);
  void LoginQRCode(LCommandSlot& slot);
  void Polling();
  bool GetUserBaseInfo();
  bool SetWorkUrl(const AnsiString& workUrl, const AnsiString& webUrl);

 private:
  // conf/server.ini above the module folder when it exists, else in the module folder (its folder
  // created, logged under tag).
  WideString ServerIniPath(const char16_t* tag) const;
  // Message 310 with an operator text, or 309 for the logged-in account.
  void AnswerLoginFailed(const LCommandSlot& slot, const WideString& text);
  void AnswerLoginSucceeded(const LCommandSlot& slot);
  // Message 310 for a login the server gave no answer to; an automatic one is kept to be tried
  // again, one the operator typed forgets any kept.
  void AnswerNoAnswer(const LCommandSlot& slot, const WideString& reason);
  // A failure's text, or empty for a success.
  void NoteLoginOutcome(const WideString& failure);
  // Interrupted (false) when the thread is asked to stop.
  bool Pause(int64_t milliseconds);
  // Post's exchange; retry: a failed answer is tried again up to 10 times, 1 s apart (a refused
  // certificate never).
  bool Exchange(const LJSON& request, LJSON& answer, const AnsiString& path, bool retry, WideString* reason);

  LUploadThread& thread_;
  const WideString moduleFolder_;
  LServiceConfig& config_;
  LMemoryStream qrCodeStream_{8192};
  std::atomic<bool> pollingStopped_{false};
  std::atomic<bool> autoLogin_{false};
  LFrameTarget qrWindow_;  // the view that asked for the QR code; upload thread only
  LLoginRetry retry_;
  std::atomic<uint32_t> outcomes_{0};
  mutable std::mutex lock_;
  WideString scanID_;  // guarded by lock_, as is everything below
  WideString lastFailure_;
  LAccountInfo lastAccount_;
  // Every account that logged in during this run, by folder key: a study keeps the account that
  // took it, and a later login of another account changes nothing of it.
  std::map<WideString, LAccountInfo> logins_;
  WideString workUrl_;
  WideString deviceID_;
  WideString deviceDentalID_;
  WideString deviceClinicID_;
  WideString deviceUserGUID_;
};

// The operator's text of message 310 for an exchange that gave no answer: "网络通信错误！" with the
// reason where there is one.
WideString LoginNetworkError(const WideString& reason);
// The operator's text of message 310 for a refusal: the server's "info", or, when it gave none,
// that it refused without a reason (with its code), never an empty text.
WideString LoginRefusal(LJSON& answer);
