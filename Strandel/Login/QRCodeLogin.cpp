// Command 111 and the polling after it: the operator scans a QR code with a messaging app and the
// work server tells which account scanned it.
#include "Strandel/Commands.h"
#include "Login/LoginSession.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/Log.h"
#include "WebService/HttpClient.h"

// Shows the operator a new code in three steps: the server gives the image's URL and a scan ID,
// the image is loaded into qrCodeStream_, and the slot is told it is ready. Each failure answers
// the slot and returns with no new scan ID set, so Polling has no new scan to ask about.
void LLoginSession::LoginQRCode(LCommandSlot& slot) {
  constexpr char16_t kTag[] = u"LUploadThread::LoginQRCode";
  pollingStopped_ = false;
  // While its scan is pending the image stands and a later command only resumes the polling; once
  // the scan ended (failed, expired, refused or used) the operator needs a new code.
  if (qrCodeStream_.GetSize() > 0 && !ScanID().empty()) return;
  LJSON request, answer;
  request["device"].SetString(DeviceID());
  request["version"].SetString(WideString(LUploadThread::kVersion));
  bool posted = false;
  AnsiString url, scanID;
  WideString reason;
  // Only an answer with both the URL and the scan ID ends the loop early, so an answer lacking
  // either is asked for again. Five attempts make four pauses, 2 s in all; a Pause that returns
  // false ends them sooner.
  for (int32_t attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0 && !Pause(500)) break;
    posted = Post(request, answer, "/scan/getwxqr?x=", &reason);
    url = AnsiString(answer.Get("list").Get("url").GetString());
    scanID = AnsiString(answer.Get("list").Get("scanid").GetString());
    if (!url.empty() && !scanID.empty()) break;
  }
  if (!posted || url.empty() || scanID.empty()) {
    Log(2, kTag, u"Login Fail:" + answer.Get("info").GetString());
    if (!posted)
      AnswerLoginFailed(slot, LoginNetworkError(reason));
    else if (answer.Get("code").GetInt() != 1)
      AnswerLoginFailed(slot, LoginRefusal(answer));
    else
      AnswerLoginFailed(slot, answer.Get("info").GetString().empty() ? WideString(u"二维码应答缺少地址或扫码编号！")
                                                                      : answer.Get("info").GetString());
    return;
  }
  LHttpClient client(url);
  client.SetConnectTimeout(5);
  client.SetTimeout(6);
  qrCodeStream_.Clear();
  client.GetStream(&qrCodeStream_, u"");
  // Rewound so that a reader of the stream starts at the image's first byte.
  qrCodeStream_.SetPosition(0);
  if (client.StateCode() >= 400 || qrCodeStream_.GetSize() == 0) {
    // A partial image would stop every later command from fetching a whole one.
    qrCodeStream_.Clear();
    Log(2, kTag, u"Get QRCode Failed, Network Failure: " + WideString(client.StateCode()) + u", url: " +
                     WideString(LHttpClient::MaskUrlForLog(url)));
    AnswerLoginFailed(slot, u"加载二维码错误！");
    return;
  }
  {
    // Set only once the whole image is in: a scan ID beside a missing image would have Polling ask
    // about a code nobody could scan.
    std::lock_guard<std::mutex> guard(lock_);
    scanID_ = WideString(scanID);
  }
  qrWindow_ = slot.Window;
  LJSON ready;
  ready["command"].SetInt(cmd::kQRCodeReady);
  thread_.Answer(slot, ready);
}

// One round of asking whether the code was scanned. Past the first check, the scan ID is kept only
// while nobody has scanned; any other outcome clears it, and the next LoginQRCode then fetches a
// new code.
void LLoginSession::Polling() {
  constexpr char16_t kTag[] = u"LUploadThread::Polling";
  const WideString scanID = ScanID();
  if (scanID.empty() || pollingStopped_) return;
  LCommandSlot toQRView;
  toQRView.Window = qrWindow_;
  LJSON request, answer;
  request["scanid"].SetString(scanID);
  bool posted = false;
  WideString reason;
  for (int32_t attempt = 0; attempt < 5 && !posted; ++attempt) {
    if (attempt > 0 && !Pause(1000)) break;
    posted = Post(request, answer, "/scan/scannerevent?x=", &reason);
  }
  const auto endScan = [this] {
    std::lock_guard<std::mutex> guard(lock_);
    scanID_.clear();
  };
  const WideString info = answer.Get("info").GetString();
  if (answer.Get("code").GetInt() != 1) {
    endScan();
    Log(2, kTag, info);
    AnswerLoginFailed(toQRView, posted ? LoginRefusal(answer) : LoginNetworkError(reason));
    return;
  }
  LJSON& acct = answer.Get("list").Get("acct");
  // An answer with code 1 but no account means the scan is still pending. The pause spaces the
  // rounds 1 s apart.
  if (acct.IsEnd()) {
    Pause(1000);  // nobody has scanned yet
    return;
  }
  // The code is used up once an account is named, even if the login fails below.
  endScan();
  if (acct.Get("isband").GetInt() != 1) {
    Log(2, kTag, info);
    AnswerLoginFailed(toQRView, u"未绑定二维码！");
    qrWindow_ = nullptr;
    return;
  }
  LAccountInfo account = LastAccount();
  account.Reset();
  account.isSaas = false;
  account.username = acct.Get("mobile").GetString();
  account.GUID = acct.Get("userguid").GetString();
  account.name = acct.Get("username").GetString();
  // GetUserBaseInfo is handed no account, so the scanned one and its device are set in the session
  // first.
  SetLastAccount(account);
  SetDeviceInfo(account, LUploadThread::kDefaultDeviceID);
  if (!GetUserBaseInfo()) {
    Log(2, kTag, u"GetUserBaseInfo Fail:" + account.username);
    AnswerLoginFailed(toQRView, u"获取用户信息错误!");
    return;
  }
  thread_.ClearOldFiles();
  AnswerLoginSucceeded(toQRView);
}
