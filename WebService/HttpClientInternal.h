// What the sources of LHttpClient share: the transfer callbacks, URL helpers, the clock and
// time scale, and the attempt and retry rules every verb runs through.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "SysUtils/GrowingPause.h"
#include "SysUtils/Stream.h"
#include "SysUtils/Strings.h"
#include "SysUtils/TimeScale.h"
#include "WebService/HttpClient.h"

// What libcurl's write, read and progress callbacks receive: the stream and the place where an
// exception raised by it waits until libcurl has returned (none may travel through libcurl).
struct HttpTransferSink {
  LStream* stream = nullptr;
  std::exception_ptr* error = nullptr;
};

// What the progress callback of a transfer reaches: where the download's share goes, and the
// client's watch of bytes sent (may be empty).
struct HttpTransferWatch {
  std::atomic<double>* progress = nullptr;
  const LHttpClient::SentWatch* sent = nullptr;
};

namespace http_client {

size_t WriteToStream(char* data, size_t size, size_t count, void* user);
size_t ReadFromStream(char* buffer, size_t size, size_t count, void* user);
// user: the client's HttpTransferWatch. Keeps the download's share and asks the watch of bytes sent.
int TrackProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t uploaded);

// url followed by "&" (when it already holds "?") or "?" and the query; url alone for an empty
// query unless alwaysSeparator.
AnsiString AppendQuery(const AnsiString& url, const AnsiString& query, bool alwaysSeparator = false);
// "scheme://host:port" in lower case (the default port filled in); "" when url does not parse.
AnsiString OriginOf(const AnsiString& url);
bool IsHttps(const AnsiString& url);

// Monotonic milliseconds.
inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Retry window of the retrying verbs and the pause before their first repetition, which doubles
// with each failure up to the ceiling (all before scaling): a store that stays down gets a few
// requests in the window, not one every pause.
inline constexpr int64_t kRetryWindowMs = 30000;
inline constexpr int64_t kRetryPauseMs = 300;
inline constexpr int64_t kRetryPauseCeilingMs = 8000;

}  // namespace http_client

// One attempt: runs the transfer, then decides on the status. 400 and more is reported (a 404 not
// when quiet404) and fails; 301 and 302 are followed to the answer's target, at most
// kMaxRedirects in a row, never from https to http; anything else succeeds. requestUrl() gives
// the URL as the request named it (for the report); the transfer builds it from url_ each time,
// so a followed redirect gets the query again.
template <class Transfer, class RequestUrl>
bool LHttpClient::Attempt(const WideString& tag, bool quiet404, Transfer&& transfer, RequestUrl&& requestUrl) {
  for (int32_t redirects = 0;; ++redirects) {
    const bool transferred = transfer();
    if (status_ >= 400 || !transferred) {
      if (!(quiet404 && status_ == 404)) ReportError(requestUrl(), tag);
      return false;
    }
    if (status_ != 301 && status_ != 302) return true;
    char* location = nullptr;
    curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &location);
    const AnsiString target = location ? AnsiString(location) : AnsiString();
    if (target.empty()) {
      failedStep_ = u"redirect without a target";
    } else if (redirects >= kMaxRedirects) {
      failedStep_ = u"too many redirects";
    } else if (http_client::IsHttps(url_) && !http_client::IsHttps(target)) {
      failedStep_ = u"redirect from https to http refused";
    } else {
      url_ = target;
      continue;
    }
    ReportError(requestUrl(), tag);
    return false;
  }
}

// The retry window opens when the first attempt has failed: a long transfer that broke off late
// is still tried again, however long it ran.
template <class AttemptFn>
bool LHttpClient::Retry(AttemptFn&& attempt) {
  const int64_t window = ScaledMs(retryWindowMs_ > 0 ? retryWindowMs_ : http_client::kRetryWindowMs);
  bool ok = attempt();
  const int64_t start = http_client::NowMs();
  for (int32_t failures = 0;
       status_ >= 500 && !IsCertificateRefusal(curlCode_) && !WasStopped() && http_client::NowMs() - start < window;
       ++failures) {
    const int64_t left = window - (http_client::NowMs() - start);
    // A far end that answered busy is asked again at its turn, when that comes within the window
    // (the pacing's pause grows, with jitter, and honours its Retry-After); an outage after a pause
    // of the client's own.
    if (pacing_ && curlCode_ == CURLE_OK) {
      if (!AwaitPacedTurn(left)) break;
    } else {
      const int64_t pause = ScaledMs(GrowingPauseMs(http_client::kRetryPauseMs, http_client::kRetryPauseCeilingMs, failures));
      if (!PauseWatched(std::min(pause, left))) break;
    }
    ok = attempt();
  }
  return ok && status_ < 500;
}
