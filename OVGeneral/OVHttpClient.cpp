/*
 * Posts JSON requests to a work server and reads back JSON answers, in three ways: as a plain
 * body, enciphered into the query, or signed with HMAC-SHA1. Each way settles the address with
 * GetUrl, may take a recorded answer through LoadDebug, and otherwise goes through Send, which
 * notes what became of the request. Answers that pass are handed to SaveDebug. The signing secret
 * is shared by the whole process in one locked cache, filled by GetAppSecret and emptied when the
 * server rejects a signature.
 */
#include "OVGeneral/OVHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "OVGeneral/OVSettings.h"
#include "OVGeneral/Redaction.h"
#include "SysUtils/HmacSha1.h"
#include "SysUtils/JsonNode.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/PayloadCipher.h"
#include "SysUtils/PrivateFolder.h"
#include "SysUtils/TimeScale.h"
#include "WebService/DebugFolder.h"
#include "WebService/HttpClient.h"
#include "WebService/ServerFailureText.h"

namespace {

// One secret for the process; an empty string means it has still to be fetched. Hold lock for
// every access.
struct SecretCache {
  std::mutex lock;
  AnsiString secret;
};

SecretCache& Secret() {
  static SecretCache cache;
  return cache;
}

// The steady clock does not jump when the system time is set, so differences are true durations.
// The signature needs wall-clock time and uses system_clock instead.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

WideString Tag(const char16_t* operation) { return WideString(u"LOVHttpClient::") + operation; }

bool IsDebugMode(LServiceConfig& config) { return config.GetMode().UpperCase() == u"DEBUG"; }

// For kind "response" and command "/a/b?x=1" this gives <debug folder>/url/response_a_b.json.
WideString DebugFile(const char* kind, const WideString& command) {
  return GetDebugFolder() + u"/url/" + WideString(kind) + LOVHttpClient::DebugName(command) + u".json";
}

// A work server reached over plain http anywhere but this machine is told once per process.
void WarnPlainHttp(const AnsiString& url) {
  static std::once_flag once;
  // Tested before call_once, so an address with no such host does not use up the single warning.
  const AnsiString host = LHttpClient::PlainHttpRemoteHost(url);
  if (host.empty()) return;
  std::call_once(once, [&] { Log(1, u"LOVHttpClient::GetUrl", u"Work server over plain http: " + WideString(host)); });
}

}  // namespace

LOVHttpClient::LOVHttpClient(int32_t urlType) : LOVHttpClient(urlType, LServiceConfig::GetInstance()) {}

LOVHttpClient::LOVHttpClient(int32_t urlType, LServiceConfig& config) : config_(config), urlType_(urlType) {}

WideString LOVHttpClient::RedactedJsonOf(LJSON& document) { return RedactedJson(document); }

// An address set here wins: GetUrl fills url_ only while it is empty.
void LOVHttpClient::SetUrl(const WideString& url) { url_ = AnsiString(url); }

// Fills in what is still empty, so calling it again before each attempt does no harm. Only type 0
// falls back to the distribution server; a client of another type needs SetUrl first, or its posts
// fail with an empty address. fUrl_ is the address the secret is fetched from and does not depend
// on the type.
void LOVHttpClient::GetUrl() {
  if (url_.empty() && urlType_ == 0) url_ = AnsiString(config_.GetDistributionServer());
  if (fUrl_.empty()) fUrl_ = AnsiString(config_.GetDistributionServer());
  if (url_.empty()) Log(1, Tag(u"GetUrl"), u"Url is empty, type:" + WideString(urlType_));
  if (fUrl_.empty()) Log(1, Tag(u"GetUrl"), u"FUrl is empty");
  WarnPlainHttp(url_);
}

// Makes a command usable as part of a file name: the query is cut off and slashes become
// underscores. Commands that differ only in their query therefore share one recording.
WideString LOVHttpClient::DebugName(const WideString& command) {
  WideString name = command;
  const size_t question = name.find(u'?');
  if (question != WideString::npos && question > 0) name.resize(question);
  for (char16_t& c : name)
    if (c == u'/') c = u'_';
  return name;
}

// The result judges the HTTP status alone, so Post_Enc and GetAppSecret test for an empty answer
// themselves. outcome_ and noAnswer_ are set on every call, also when the result is true.
bool LOVHttpClient::Send(const AnsiString& url, const AnsiString& body, bool json, AnsiString& answer) {
  LHttpClient http(url);
  // Connecting gets at most 5 seconds of the whole limit: a timeout of 60 gives 5, a timeout of 3
  // gives 3.
  http.SetConnectTimeout(std::min(5, timeoutSeconds_));
  http.SetTimeout(timeoutSeconds_);
  if (json) http.InsertAdditionalHeader(u"content-type", u"application/json");
  answer = http.PostAnsi(body);
  // An HTTP error is the server's own answer; a connection that never opened carried nothing.
  const int32_t curl = http.CurlCode();
  // These curl errors come before any byte of the request leaves, so the server cannot have acted
  // on it. Others, such as a timeout, may come after it did.
  const bool neverSent = curl == CURLE_COULDNT_CONNECT || curl == CURLE_COULDNT_RESOLVE_HOST ||
                         curl == CURLE_COULDNT_RESOLVE_PROXY || curl == CURLE_UNSUPPORTED_PROTOCOL ||
                         curl == CURLE_URL_MALFORMAT;
  // kNotTaken tells the caller that the request had no effect; kUnknown that it may have had one.
  outcome_ = http.StateCode() >= 400 || neverSent ? Outcome::kNotTaken : Outcome::kUnknown;
  noAnswer_ = NoAnswerReason(http, answer, timeoutSeconds_);
  return http.StateCode() < 400;
}

// True means that an answer came, not that the server agreed: the code in the answer is left for
// the caller to check.
bool LOVHttpClient::Post(LJSON& request, LJSON& answer) {
  GetUrl();
  if (url_.empty()) {
    Log(2, Tag(u"Post"), u"Url is empty, type:" + WideString(urlType_));
    return false;
  }
  // The command is appended as it stands; no slash is put between the two.
  const AnsiString full = url_ + AnsiString(request.Get("command").GetString());
  Log(1, Tag(u"Post"), u"Url: " + RedactedUrl(WideString(full)) + u", request: " + Redacted(request));
  // False also when DEBUG mode has no recording for this command; the request then goes to the
  // server.
  if (LoadDebug(request, answer)) return true;
  AnsiString text;
  if (!Send(full, request.ToStringUTF8(), true, text)) {
    Log(2, Tag(u"Post"), u"Network connection failed!" + Redacted(request));
    return false;
  }
  answer.Clear();
  answer.LoadUtf8(text.c_str());
  Log(1, Tag(u"Post"), u"response: " + RedactedJson(answer));
  SaveDebug(request, answer);
  return true;
}

// Carries the whole request enciphered in the query parameter x, with router in clear as r and an
// empty body. True only for a positive code or a recorded answer; after false, outcome_ tells
// whether the server may still have acted.
bool LOVHttpClient::Post_Enc(LJSON& request, LJSON& answer) {
  // Reset before the first return, so that a call that stops early does not report the result of
  // the one before it.
  outcome_ = Outcome::kNotTaken;
  unreadable_ = false;
  noAnswer_.clear();
  GetUrl();
  if (url_.empty()) {
    Log(2, Tag(u"Post_Enc"), u"Url is empty, type:" + WideString(urlType_));
    return false;
  }
  if (LoadDebug(request, answer)) {
    outcome_ = Outcome::kAccepted;
    return true;
  }
  const AnsiString plain = request.ToStringUTF8();
  // URL encoding comes after enciphering, because the cipher text has to stand as a query value.
  const AnsiString x = AnsiString(LHttpClient::UrlEncode(WideString(EncryptPayload(plain))));
  const AnsiString full = url_ + AnsiString(request.Get("command").GetString()) + "?x=" + x + "&r=" +
                          AnsiString(request.Get("router").GetString());
  Log(1, Tag(u"Post_Enc"), u"url: " + RedactedUrl(WideString(url_)) + u",request:" + Redacted(request));
  AnsiString text;
  if (!Send(full, AnsiString(), false, text)) {
    Log(2, Tag(u"Post_Enc"), u"Network connection failed!" + Redacted(request));
    return false;
  }
  if (text.empty()) {
    Log(2, Tag(u"Post_Enc"), u"Response abnormal!" + Redacted(request));
    outcome_ = Outcome::kUnknown;
    return false;
  }
  answer.Clear();
  // Text that does not parse, or parses to something other than an object, leaves the answer empty
  // and unreadable_ set, which sets it apart from a refusal.
  if (!answer.LoadUtf8(DecryptPayload(text).c_str()) || answer.Type() != kJsonObject) {
    unreadable_ = true;
    answer.Clear();
  }
  // A whole answer that says no is a refusal; one that does not read is not an answer.
  outcome_ = answer.Get("code").IsEnd() ? Outcome::kUnknown : Outcome::kNotTaken;
  Log(1, Tag(u"Post_Enc"), u"Response：" + RedactedJson(answer) + u" url: " + RedactedUrl(WideString(url_)) +
                               u",request:" + Redacted(request));
  // With code 1 the outcome becomes kAccepted; with code 0 it stays at the kNotTaken set above.
  if (answer.Get("code").GetInt() > 0) {
    outcome_ = Outcome::kAccepted;
    SaveDebug(request, answer);
    return true;
  }
  Log(2, Tag(u"Post_Enc"), u"Request failed：" + RedactedJson(answer) + u"url: " + RedactedUrl(WideString(url_)) +
                               u",request:" + Redacted(request));
  return false;
}

// Makes the next GetAppSecret, from whichever client, ask the server again.
void LOVHttpClient::DropAppSecret() {
  std::lock_guard<std::mutex> guard(Secret().lock);
  Secret().secret.clear();
}

// The lock is held through the whole request, so threads that come meanwhile wait and then find
// the secret cached instead of each asking. The mutex is not recursive: nothing called from here
// may call DropAppSecret or GetAppSecret.
bool LOVHttpClient::GetAppSecret() {
  SecretCache& cache = Secret();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (!cache.secret.empty()) return true;
  // The secret is asked of fUrl_, the distribution server, even when this client posts to another
  // address.
  if (fUrl_.empty()) GetUrl();
  LJSON ask;
  ask["accesskey"].SetString(WideString(LOVSettings::Instance().ApplicationId()));
  const AnsiString path =
      "/appsecret/get?x=" + AnsiString(LHttpClient::UrlEncode(WideString(EncryptPayload(ask.ToStringUTF8()))));
  const WideString logged = RedactedUrl(WideString(fUrl_ + path));
  Log(1, Tag(u"GetAppSecret"), u"request: " + logged);
  AnsiString text;
  if (!Send(fUrl_ + path, AnsiString(), false, text)) {
    Log(2, Tag(u"GetAppSecret"), u"Network connection failed! request:" + logged);
    return false;
  }
  if (text.empty()) {
    Log(2, Tag(u"GetAppSecret"), u"Response abnormal!request:" + logged);
    return false;
  }
  LJSON answer;
  answer.LoadUtf8(DecryptPayload(text).c_str());
  // The answer carries the secret: only its code is logged.
  Log(1, Tag(u"GetAppSecret"), u"response: code " + answer.Get("code").GetString());
  // Exactly 1 is wanted here, whereas Post_Enc and Post_Sign take any positive code.
  if (answer.Get("code").GetInt() == 1) {
    cache.secret = AnsiString(answer.Get("list").Get("accessSecret").GetString().ToUtf8());
    return true;
  }
  Log(2, Tag(u"GetAppSecret"), u"Request failed,response:" + RedactedJson(answer) + u" request:" + logged);
  return false;
}

// Joins the values, without their names, in the order of the lower-cased names, and ends with the
// time. A request with command "/b" and Age "5", whose data holds zip "7", gives "5/b7100" at
// second 100. The server has to build the same text, so order, case folding and the skipped names
// must not change.
AnsiString LOVHttpClient::SignString(LJSON& request, int64_t seconds, bool skipSignature) {
  std::map<AnsiString, AnsiString> values;  // std::string compares bytes as unsigned
  for (LJSON* member = &request.First(); !member->IsEnd(); member = &member->Next()) {
    const WideString name = member->Name().LowerCase();
    if (name == u"router" || name == u"data") continue;
    // On a retry the request still carries these three from the attempt before; they are not part
    // of the text to sign.
    if (skipSignature && (name == u"accesskey" || name == u"signature" || name == u"date")) continue;
    // Names that differ only in case fall together and the later value stays; members of data
    // likewise replace those of the request.
    values[AnsiString(name)] = AnsiString(member->GetString());
  }
  LJSON data;
  const WideString dataText = request.Get("data").GetString();
  // data is a string holding JSON; when it does not parse it adds nothing to the text.
  if (!dataText.empty() && data.Load(dataText))
    for (LJSON* member = &data.First(); !member->IsEnd(); member = &member->Next())
      values[AnsiString(member->Name().LowerCase())] = AnsiString(member->GetString());
  AnsiString text;
  for (const auto& [name, value] : values) text += value;
  text += AnsiString(static_cast<long long>(seconds));
  return WideString(text).ToUtf8();
}

// Signs and sends until the server accepts, refuses for another reason, or kSignRetries retries
// are used up; a limit of 3 means at most 4 sends. The request is changed: it comes back with
// accesskey, signature and date set.
bool LOVHttpClient::Post_Sign(LJSON& request, LJSON& answer) {
  int32_t attempt = 0;
  bool refetched = false;
  int64_t start = NowMs();
  GetUrl();
  for (;;) {
    if (url_.empty()) {
      Log(2, Tag(u"Post_Sign"), u"Url is empty, type:" + WideString(urlType_));
      return false;
    }
    if (LoadDebug(request, answer)) return true;
    // Stands inside the loop because a retry may have dropped the secret.
    if (!GetAppSecret()) return false;
    const AnsiString full = url_ + AnsiString(request.Get("command").GetString());
    // The same seconds go into the signed text and into date below; with two clock readings the
    // signature could fail to match.
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const AnsiString sign = SignString(request, seconds, attempt > 0);
    Log(1, u"Post_Sign", u"signStr：<" + WideString(static_cast<int>(sign.size())) + u" bytes>");
    AnsiString secret;
    {
      // Copied out under the lock, so that signing and sending do not hold up other clients.
      std::lock_guard<std::mutex> guard(Secret().lock);
      secret = Secret().secret;
    }
    // Computed before the three members are written into the request, since they are not to be
    // signed.
    const AnsiString signature = HmacSha1(secret, sign).Base64Encode();
    request["accesskey"].SetString(WideString(LOVSettings::Instance().ApplicationId()));
    request["signature"].SetString(WideString(signature));
    request["date"].SetString(WideString(static_cast<long long>(seconds)));
    Log(1, Tag(u"Post_Sign"), u"Url: " + RedactedUrl(WideString(full)) + u", requset: " + Redacted(request));
    AnsiString text;
    if (!Send(full, request.ToStringUTF8(), true, text)) {
      Log(2, Tag(u"Post_Sign"), u"Network connection failed!" + Redacted(request));
      return false;
    }
    answer.Clear();
    answer.LoadUtf8(text.c_str());
    Log(1, Tag(u"Post_Sign"), u"response: " + RedactedJson(answer));
    // Time of this attempt only, as start is set again after the pause; the first also counts
    // fetching the secret.
    const int64_t took = NowMs() - start;
    if (took > 1000)
      Log(0, Tag(u"Post_Sign"), u"The request took more than 1 second,url:" + RedactedUrl(WideString(full)) +
                                    u",duration:" + WideString(static_cast<long long>(took)) + u"ms");
    if (answer.Get("code").GetInt() > 0) {
      SaveDebug(request, answer);
      return true;
    }
    const WideString info = answer.Get("info").GetString();
    // Only this text, which says that the signature check failed, leads to a retry. Any other
    // refusal is final.
    if (info != u"验签失败" || attempt >= kSignRetries) {
      Log(2, Tag(u"Post_Sign"), u"Request failed:" + RedactedJson(answer) + u"Url: " + RedactedUrl(WideString(full)) +
                                    u", requset: " + Redacted(request));
      return false;
    }
    Log(2, Tag(u"Post_Sign"), info);
    // A rejected signature may mean the secret changed on the server: fetch it again, once.
    if (!refetched) {
      DropAppSecret();
      refetched = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(100)));
    start = NowMs();
    GetUrl();
    ++attempt;
  }
}

// Replays a recorded answer in DEBUG mode. False leaves answer untouched and sends the caller on
// to the network.
bool LOVHttpClient::LoadDebug(LJSON& request, LJSON& answer) {
  if (!IsDebugMode(config_)) return false;
  const WideString command = request.Get("command").GetString();
  const WideString file = DebugFile("response", command);
  if (!::FileExists(file)) {
    Log(2, Tag(u"LoadDebug"), u"DEBUG -->" + command + u" : " + Redacted(request) +
                                  u" ,response: file does not exist " + file);
    return false;
  }
  answer.Clear();
  answer.LoadFromFile(file);
  Log(0, Tag(u"LoadDebug"), u"DEBUG -->" + command + u" : " + Redacted(request) + u" ,response:" + file);
  return true;
}

void LOVHttpClient::SaveDebug(LJSON& request, LJSON& answer) {
  // DEBUG mode reads these files, so it must not write them.
  if (!config_.IsDevelop() || IsDebugMode(config_)) return;
  const WideString command = request.Get("command").GetString();
  const WideString folder = GetDebugFolder() + u"/url";
  // Without the folder nothing is recorded; the exchange itself still counts as done.
  if (!ForcePrivateDirectories(folder)) return;
  // Each recording is written whole and renamed into place, private and with its secrets masked.
  const auto record = [](const WideString& path, LJSON& document) {
    LJSON masked;
    // A recording replayed later therefore holds *** where the secrets stood.
    masked.Load(RedactedJson(document));
    masked.SaveToFile(path);
    std::error_code ignored;
    std::filesystem::permissions(ToOsPath(path), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ignored);
  };
  // LoadDebug reads only the response file; the request lies beside it for reference.
  record(DebugFile("request", command), request);
  record(DebugFile("response", command), answer);
  Log(0, Tag(u"SaveDebug"), u"DEVELOP -->" + RedactedUrl(WideString(url_)) + command + u" : " + Redacted(request) +
                                u" ,response:" + DebugFile("response", command));
}
