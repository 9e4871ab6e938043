// The request form of the work server's login paths: the JSON request enciphered into the query.
#include <chrono>

#include "Login/LoginSession.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/JsonNode.h"
#include "SysUtils/Log.h"
#include "SysUtils/PayloadCipher.h"
#include "SysUtils/TimeScale.h"
#include "WebService/HttpClient.h"
#include "WebService/ServerFailureText.h"

namespace {

constexpr char16_t kWorkServerPostTag[] = u"LUploadThread::Post";
constexpr int32_t kFurtherAttempts = 10;
constexpr int32_t kTimeOutSeconds = 3;
// A try holds the upload thread (its logins, searches and analyses wait) no longer than its
// attempts did when they came 1 s apart.
constexpr int64_t kTryMostMs = (kFurtherAttempts + 1) * kTimeOutSeconds * 1000 + kFurtherAttempts * 1000;

}  // namespace

bool LLoginSession::Post(const LJSON& request, LJSON& answer, const AnsiString& path, WideString* reason) {
  return Exchange(request, answer, path, autoLogin_.load(), reason);
}

bool LLoginSession::PostOnce(const LJSON& request, LJSON& answer, const AnsiString& path, WideString* reason) {
  return Exchange(request, answer, path, false, reason);
}

bool LLoginSession::Exchange(const LJSON& request, LJSON& answer, const AnsiString& path, bool retry, WideString* reason) {
  if (reason) reason->clear();
  try {
    const AnsiString cipherText = EncryptPayload(request.ToStringUTF8());
    const AnsiString address = AnsiString(WorkUrl()) + path + AnsiString(LHttpClient::UrlEncode(WideString(cipherText)));
    // The query carries the request (passwords included), so only the path is ever logged.
    const WideString shown = WideString(LHttpClient::MaskUrlForLog(address));
    LogFunc(1, 0, kWorkServerPostTag, u"Request: " + shown);
    answer.Clear();
    LHttpClient client(address);
    client.SetConnectTimeout(kTimeOutSeconds);
    client.SetTimeout(kTimeOutSeconds);
    Log(0, kWorkServerPostTag, autoLogin_.load() ? u"FAutoLogin:1" : u"FAutoLogin:0");
    bool certificateRefused = false;
    const auto judged = [&](const AnsiString& text) {
      // A server whose certificate does not verify stays so however often it is asked.
      if (LHttpClient::IsCertificateRefusal(client.CurlCode())) {
        Log(2, kWorkServerPostTag, u"Certificate refused: " + shown);
        certificateRefused = true;
        return false;
      }
      bool passed = true;
      if (client.StateCode() >= 400) {
        Log(2, kWorkServerPostTag, u"Network Failure: " + shown);
        passed = false;
        if (!retry) return false;
      }
      if (text.empty()) {
        Log(2, kWorkServerPostTag, u"Response is Empty: " + shown);
        passed = false;
      }
      return passed;
    };
    const auto began = std::chrono::steady_clock::now();
    AnsiString text = client.PostAnsi(AnsiString());
    bool passed = judged(text);
    // The attempts of a try keep the pace of the tries (LLoginRetry): each after a pause that grows
    // with every attempt in a row without an answer. What does not fit in the try is the next try's.
    for (int32_t further = 0; !passed && retry && !certificateRefused; ++further) {
      const int64_t pause = retry_.AttemptFailed();
      const int64_t spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
      if (further == kFurtherAttempts || spent + ScaledMs(pause) > kTryMostMs || !Pause(pause)) break;
      text = client.PostAnsi(AnsiString());
      passed = judged(text);
    }
    if (!passed) {
      if (reason) *reason = certificateRefused ? WideString(u"证书不受信任") : NoAnswerReason(client, text, kTimeOutSeconds);
      return false;
    }
    // A captive portal or a maintenance page answers 200 too: only an enciphered object is an answer.
    if (!answer.LoadUtf8(DecryptPayload(text).c_str()) || answer.Type() != kJsonObject) {
      Log(2, kWorkServerPostTag, u"Response is not an enciphered JSON object: " + shown);
      if (reason) *reason = u"应答无法识别";
      answer.Clear();
      return false;
    }
    // The answer holds account data; its size is enough to follow the exchange.
    LogFunc(1, 0, kWorkServerPostTag, u"Response: " + WideString(static_cast<unsigned long>(text.size())) + u" bytes");
    return true;
  } catch (const std::exception& e) {
    LogException(e, "UploadThread", __LINE__);
  } catch (...) {
    Log(2, kWorkServerPostTag, u"An unknown exception error!");
  }
  return false;
}
