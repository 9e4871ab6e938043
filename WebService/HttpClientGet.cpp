// The GET verbs of LHttpClient: plain and ranged reads into streams, text and files.
#include <memory>

#include "HttpClientInternal.h"
#include "SysUtils/AtomicFile.h"
#include "WebService/HttpClient.h"

namespace {

constexpr int32_t kGetTimeoutSeconds = 120;
constexpr int64_t kGetSlowMs = 5000;

}  // namespace

bool LHttpClient::GetTransfer(const AnsiString& requestUrl, LStream* out, const AnsiString& range) {
  LMemoryStream block(8192);
  HttpTransferSink body{out, &transferError_};
  HttpTransferSink head{&block, &transferError_};
  curl_slist* headers = nullptr;
  // Object transfers under a stall limit keep it: their length is not bounded, their stalls are.
  const bool setTimeout = stallSeconds_ == 0 && (!range.empty() || timeout_ == 0);
  const bool ok =
      ResetRequest() &&
      (!setTimeout || (CheckCode(curl_easy_setopt(handle_, CURLOPT_TIMEOUT, static_cast<long>(kGetTimeoutSeconds)), u"CURLOPT_TIMEOUT") &&
                       (handleTimeout_ = kGetTimeoutSeconds))) &&
      CheckCode(curl_easy_setopt(handle_, CURLOPT_URL, requestUrl.c_str()), u"CURLOPT_URL") && SetRequestHeaders(headers) &&
      (range.empty() || CheckCode(curl_easy_setopt(handle_, CURLOPT_RANGE, range.c_str()), u"CURLOPT_RANGE")) &&
      CheckCode(curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &http_client::WriteToStream), u"CURLOPT_WRITEFUNCTION") &&
      CheckCode(curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body), u"CURLOPT_WRITEDATA") &&
      WatchProgress() && CaptureHeaders(head) && Perform();
  curl_slist_free_all(headers);
  ParseHeaders(&block, &responseHeaders_);
  RethrowTransferError();
  return ok;
}

bool LHttpClient::GetAttempt(const WideString& params, LStream* out, const AnsiString& range, uint64_t startPosition, uint64_t startSize) {
  const AnsiString query = params.ToUtf8();
  return Attempt(
      u" LHttpClient::GetStream1", false,
      [&] {
        if (out && out->GetSize() != startSize) out->SetSize(startSize);
        if (out && out->GetPosition() != startPosition) out->SetPosition(startPosition);
        return GetTransfer(http_client::AppendQuery(url_, query), out, range);
      },
      [&] { return http_client::AppendQuery(url_, query); });
}

bool LHttpClient::GetStream(LStream* out, const WideString& params) {
  if (!handle_) return false;
  const int64_t start = http_client::NowMs();
  const bool ok = GetAttempt(params, out, AnsiString(), out ? out->GetPosition() : 0, out ? out->GetSize() : 0);
  if (status_ >= 500) return false;
  LogIfSlow(start, kGetSlowMs, u"LHttpClient::GetStream");
  return ok;
}

bool LHttpClient::GetStream(const WideString& params, uint64_t from, uint64_t to, LStream* out) {
  if (!handle_) return false;
  const AnsiString range = AnsiString(static_cast<unsigned long long>(from)) + "-" + AnsiString(static_cast<unsigned long long>(to));
  // A repeated request (a redirect or a retry) writes from where the first one started.
  const uint64_t startPosition = out ? out->GetPosition() : 0;
  const uint64_t startSize = out ? out->GetSize() : 0;
  const int64_t start = http_client::NowMs();
  const bool ok = Retry([&] { return GetAttempt(params, out, range, startPosition, startSize); });
  LogIfSlow(start, kGetSlowMs, u"LHttpClient::GetStream");
  return ok;
}

WideString LHttpClient::Get(const WideString& params) {
  if (!handle_) return WideString();
  LMemoryStream body(8192);
  if (!GetStream(&body, params)) return WideString();
  WideString text;
  if (body.GetSize() > 0) text.AssignUtf8(reinterpret_cast<const char*>(body.Memory()), static_cast<int32_t>(body.GetSize()));
  return text;
}

bool LHttpClient::GetFile(const WideString& params, const WideString& path) {
  if (!handle_) return false;
  // The answer lands beside the target and replaces it only when complete; a failed download
  // leaves the target as it was and removes its partial copy.
  LAtomicFile file(path);
  if (!GetStream(&file.Stream(), params)) return false;
  file.Commit();
  return true;
}
