// Commands 110 and 122: logins with a mobile number and password or with a clinic account, and
// the account's work-server address that follows a personal login.
#include "Strandel/Commands.h"
#include "Login/LoginSession.h"
#include "Strandel/UploadThread.h"
#include "WorkServerUrl.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "WebService/ServerFailureText.h"

namespace {

const char16_t kNetworkError[] = u"网络通信错误！";
const char16_t kBaseInfoError[] = u"获取用户信息错误!";
// This text and the next are for an answer that reports success with code 1 but lacks the ids a
// session needs; refusals by the server go through LoginRefusal.
const char16_t kNoClinicError[] = u"登录应答缺少诊所或医生信息！";
const char16_t kNoUserError[] = u"登录应答缺少用户信息！";

}  // namespace

WideString LoginNetworkError(const WideString& reason) {
  return reason.empty() ? WideString(kNetworkError) : WideString(kNetworkError) + u"(" + reason + u")";
}

WideString LoginRefusal(LJSON& answer) {
  const WideString info = answer.Get("info").GetString();
  if (!info.empty()) return info;
  return UnexplainedRefusal(answer.Get("code").GetInt());
}

// Accepts a url that begins with one of the two schemes and names a host. What follows the scheme
// is cut twice: at the first slash, question mark or hash, then behind the last @. From "a@b:80/x"
// the authority is "a@b:80" and the host part "b:80".
bool IsWorkServerUrl(const AnsiString& url) {
  const std::string lower = WideString(url).LowerCase().ToUtf8();  // scheme and host only
  size_t hostStart = 0;
  if (lower.rfind("http://", 0) == 0)
    hostStart = 7;
  else if (lower.rfind("https://", 0) == 0)
    hostStart = 8;
  else
    return false;
  const size_t hostEnd = lower.find_first_of("/?#", hostStart);
  const std::string authority = lower.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  // The search runs from the end, so an @ within the user part does not cut too early: "a@b@c"
  // leaves "c".
  const size_t at = authority.rfind('@');
  const std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  // A leading colon means a port without a host, as in ":80", and is refused like an empty host.
  return !host.empty() && host[0] != ':';
}

// The outcome is noted before the message goes out, so a view that asks for LastLoginFailure on
// receiving it finds this text or a newer one.
void LLoginSession::AnswerLoginFailed(const LCommandSlot& slot, const WideString& text) {
  NoteLoginOutcome(text);
  LJSON message;
  message["command"].SetInt(cmd::kLoginRefused);
  message["message"].SetString(text);
  thread_.Answer(slot, message);
}

// Builds the message from LastAccount, so SetLastAccount must have run before. isSaas selects the
// fields: the doctor and clinic for a clinic login, the name and username for a personal one.
void LLoginSession::AnswerLoginSucceeded(const LCommandSlot& slot) {
  retry_.Forget();
  NoteLoginOutcome(WideString());
  const LAccountInfo account = LastAccount();
  LJSON message;
  message["command"].SetInt(cmd::kLoggedIn);
  message["message"].SetString(WideString(u"登入成功"));
  if (account.isSaas) {
    message["saasMode"].SetBool(true);
    message["doctorname"].SetString(account.doctorname);
    message["clinicname"].SetString(account.clinicname);
    message["dentalid"].SetString(account.dentalid);
  } else {
    message["name"].SetString(account.name);
    message["username"].SetString(account.username);
  }
  message["DeviceType"].SetString(WideString(LUploadThread::kVersion));
  thread_.Answer(slot, message);
}

// An automatic login is not given up while the server gives no answer: it is tried again later
// (LLoginRetry). One the operator typed is the operator's to try again.
void LLoginSession::AnswerNoAnswer(const LCommandSlot& slot, const WideString& reason) {
  // LoginPassword and LoginSaas set this flag from their command before they post, so here it
  // describes the login that has just failed.
  if (autoLogin_.load()) {
    retry_.Failed(slot);
    Log(1, u"LUploadThread::Login", u"The automatic login had no answer; it is tried again later");
  } else {
    retry_.Forget();
  }
  AnswerLoginFailed(slot, LoginNetworkError(reason));
}

void LLoginSession::NoteLoginOutcome(const WideString& failure) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    lastFailure_ = failure;
  }
  // Raised after the text is stored, so a view that sees the new count reads this outcome or a
  // later one, not the one before.
  ++outcomes_;
}

WideString LLoginSession::LastLoginFailure() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lastFailure_;
}

WideString LLoginSession::ScanID() const {
  std::lock_guard<std::mutex> guard(lock_);
  return scanID_;
}

// Runs a personal login in two exchanges: the first checks the credentials and yields the user id,
// the second, in GetUserBaseInfo, fetches the work-server address. Success is reported only after
// both.
void LLoginSession::LoginPassword(LCommandSlot& slot) {
  constexpr char16_t kTag[] = u"LUploadThread::LoginPassword";
  LJSON& input = *slot.Command;
  autoLogin_ = input.Get("auto").GetBool();
  const WideString username = input.Get("username").GetString();
  const WideString password = input.Get("password").GetString();
  LJSON request, answer;
  request["username"].SetString(username);
  request["password"].SetString(password);
  request["device"].SetString(DeviceID());
  request["version"].SetString(WideString(LUploadThread::kVersion));
  WideString reason;
  if (!Post(request, answer, "/scan/checkmobile?x=", &reason)) {
    AnswerNoAnswer(slot, reason);
    return;
  }
  // The server has answered, so a kept automatic login is dropped even if the code below turns out
  // to be a refusal.
  retry_.Forget();
  if (answer.Get("code").GetInt() != 1) {
    Log(2, kTag, u"Login Fail:" + answer.Get("info").GetString());
    AnswerLoginFailed(slot, LoginRefusal(answer));
    return;
  }
  // Without the user's id the account's work server, registrations and lists cannot be asked for:
  // no login at all.
  if (answer.Get("list").Get("userguid").GetString().empty()) {
    Log(2, kTag, u"Login Fail: the answer names no user id");
    AnswerLoginFailed(slot, kNoUserError);
    return;
  }
  // SetLastAccount replaces the whole account, so starting from a copy of the current one carries
  // over whatever Reset leaves in place.
  LAccountInfo account = LastAccount();
  account.Reset();
  account.isSaas = false;
  account.username = username;
  account.password = password;
  account.GUID = answer.Get("list").Get("userguid").GetString();
  account.name = answer.Get("list").Get("username").GetString();
  // Has to come before GetUserBaseInfo, which takes the username and GUID of its request from
  // LastAccount.
  SetLastAccount(account);
  // Returns to the default device id, since an earlier clinic login may have set its own.
  // GetUserBaseInfo sends the id, so this also precedes it.
  SetDeviceInfo(account, LUploadThread::kDefaultDeviceID);
  Log(0, kTag, u"GUID:" + account.GUID + u", name : " + account.name);
  if (!GetUserBaseInfo()) {
    Log(2, kTag, u"GetUserBaseInfo Fail:" + username);
    AnswerLoginFailed(slot, kBaseInfoError);
    return;
  }
  thread_.ClearOldFiles();
  AnswerLoginSucceeded(slot);
}

// Runs a clinic login in a single exchange, as its answer already carries the clinic and doctor
// ids. It asks for no work-server address, so WorkUrl stays as it was.
void LLoginSession::LoginSaas(LCommandSlot& slot) {
  constexpr char16_t kTag[] = u"LUploadThread::LoginSaas";
  LJSON& input = *slot.Command;
  autoLogin_ = input.Get("auto").GetBool();
  const WideString doctorname = input.Get("doctorname").GetString();
  const WideString dentalid = input.Get("dentalid").GetString();
  const WideString password = input.Get("password").GetString();
  LJSON request, answer;
  request["doctorname"].SetString(doctorname);
  request["password"].SetString(password);
  request["dentalid"].SetString(dentalid);
  request["device"].SetString(DeviceID());
  request["version"].SetString(WideString(LUploadThread::kVersion));
  WideString reason;
  if (!Post(request, answer, "/saastool/login?x=", &reason)) {
    AnswerNoAnswer(slot, reason);
    return;
  }
  retry_.Forget();
  if (answer.Get("code").GetInt() != 1) {
    Log(2, kTag, u"Login Fail:" + answer.Get("info").GetString());
    AnswerLoginFailed(slot, LoginRefusal(answer));
    return;
  }
  LJSON& list = answer.Get("list");
  // Without them the clinic's worklist and registrations cannot be asked: no login at all.
  if (list.Get("clinicid").GetString().empty() || list.Get("doctorid").GetString().empty()) {
    Log(2, kTag, u"Login Fail: the answer names no clinic or doctor id");
    AnswerLoginFailed(slot, kNoClinicError);
    return;
  }
  LAccountInfo account = LastAccount();
  account.Reset();
  account.isSaas = true;
  account.dentalid = dentalid;
  account.doctorname = doctorname;
  account.saaspassword = password;
  account.chainid = list.Get("chainid").GetString();
  account.clinicid = list.Get("clinicid").GetString();
  account.clinicname = list.Get("clinicname").GetString();
  account.doctorid = list.Get("doctorid").GetString();
  account.doctormobile = list.Get("doctormobile").GetString();
  account.accounttype = list.Get("accounttype").GetInt();
  SetLastAccount(account);
  // The device id follows the dental id of the command, and later requests report it until another
  // login replaces it.
  SetDeviceInfo(account, LUploadThread::ClinicDeviceID(dentalid));
  Log(0, kTag, u"dentalid: " + dentalid + u" clinicname : " + account.clinicname + u" " + doctorname);
  thread_.ClearOldFiles();
  AnswerLoginSucceeded(slot);
}

// Asks for the work server of the account in LastAccount. It returns true only when the code is 1
// and SetWorkUrl accepts the address, so an empty or malformed one fails the personal login too.
bool LLoginSession::GetUserBaseInfo() {
  constexpr char16_t kTag[] = u"LUploadThread::GetUserBaseInfo";
  const LAccountInfo account = LastAccount();
  LJSON request, answer;
  request["mobile"].SetString(account.username);
  request["userguid"].SetString(account.GUID);
  request["device"].SetString(DeviceID());
  request["version"].SetString(WideString(LUploadThread::kVersion));
  Post(request, answer, "/scan/getbaseinfo?x=");  // the answer's code decides
  if (answer.Get("code").GetInt() != 1) {
    Log(2, kTag, u"/scan/getbaseinfo Failed! Response code: " + WideString(answer.Get("code").GetInt()));
    return false;
  }
  const AnsiString work = AnsiString(answer.Get("list").Get("busidomain").GetString());
  const AnsiString web = AnsiString(answer.Get("list").Get("sharedomain").GetString());
  Log(0, kTag, u"WorkUrl=" + WideString(work) + u", WebUrl=" + WideString(web));
  return SetWorkUrl(work, web);
}

// SetDeviceID and SetWorkUrl both find their file here, so their entries share it. Only the folder
// is created; the file itself is left to the caller's save.
WideString LLoginSession::ServerIniPath(const char16_t* tag) const {
  WideString path = ExtractFileDir(moduleFolder_) + u"/conf/server.ini";
  if (FileExists(path)) return path;
  path = moduleFolder_ + u"/conf/server.ini";
  if (!FileExists(path)) {
    Log(1, tag, u"ConfigFile not Exist, Create New: " + path);
    ForceDirectories(ExtractFileDir(path));
  }
  return path;
}

// Both checks come before anything is stored, so a refused address leaves WorkUrl and the settings
// file unchanged.
bool LLoginSession::SetWorkUrl(const AnsiString& workUrl, const AnsiString& /*webUrl*/) {
  constexpr char16_t kTag[] = u"LUploadThread::SetWorkUrl";
  if (workUrl.empty()) {
    Log(2, kTag, u"WorkUrl is Empty!");
    return false;
  }
  if (!IsWorkServerUrl(workUrl)) {
    Log(2, kTag, u"WorkUrl is not an http or https address: " + WideString(workUrl));
    return false;
  }
  // This picks the overload with one argument, which only stores the address under lock_; it does
  // not call itself.
  SetWorkUrl(WideString(workUrl));
  LIniFileConfig server;
  server.LoadFromFile(ServerIniPath(kTag));
  server.WriteString(u"server", u"DistributionServer", WideString(workUrl));
  server.SaveToFile(u"");
  Log(0, kTag, u"url=" + WideString(workUrl));
  return true;
}
