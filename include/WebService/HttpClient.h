// LHttpClient: the system's HTTP and HTTPS client, a thin object over one libcurl easy handle. One
// object serves one URL: construct it with the URL, set time-outs and extra request headers, run a
// verb (sometimes a few), read the status, the result and the response headers, destroy it.
//
// Status: 500 after a libcurl step that failed (a transport failure included), otherwise the HTTP
// status of the last answer as libcurl reports it (so HTTP/2 answers, whose status line has no
// reason phrase, count as well). A status of 400 or more is a failure for callers.
//
// The client has no lock: one thread uses it at a time. GetProgress may be read by another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>

#include "SysUtils/MemoryStream.h"
#include "SysUtils/Stream.h"
#include "SysUtils/Strings.h"

typedef void CURL;
struct curl_slist;
struct HttpTransferSink;
struct HttpTransferWatch;
class LRequestPacing;

class LHttpClient {
 public:
  using HeaderMap = std::map<WideString, WideString>;

  // Redirects (301, 302) followed in a row by one attempt before it fails.
  static constexpr int32_t kMaxRedirects = 5;

  explicit LHttpClient(AnsiString url);
  ~LHttpClient();
  LHttpClient(const LHttpClient&) = delete;
  LHttpClient& operator=(const LHttpClient&) = delete;

  // Makes the client serve another URL as if it had just been made for it (no extra headers, no
  // answer headers, status 0), keeping its connection and time-outs: a caller that sends many
  // requests to one host saves a connection set-up per request.
  void Retarget(AnsiString url);
  // Whole-transfer and connect time-outs in seconds (defaults 60 and 10).
  void SetTimeout(int32_t seconds);
  // For object transfers, whose length depends on the size and the link: no whole-transfer
  // time-out at all, and a transfer fails when no byte moved for this many seconds (0 restores
  // the time-outs). A slow but moving upload or download always ends.
  void SetStallLimit(int32_t seconds);
  void SetConnectTimeout(int32_t seconds);
  // How long the retrying verbs try again after a first failure, in milliseconds before the time
  // scale (0: http_client::kRetryWindowMs, 30 s).
  void SetRetryWindow(int64_t milliseconds) { retryWindowMs_ = milliseconds; }
  // Asked by every transfer from now on with the bytes of its request body sent so far (0 again
  // when a request starts anew or waits between attempts); false ends the transfer at once, a
  // failure that is not retried (WasStopped). An empty watch asks nothing.
  using SentWatch = std::function<bool(uint64_t sent)>;
  void WatchSent(SentWatch watch) { sentWatch_ = std::move(watch); }
  // The last transfer was ended by the watch.
  bool WasStopped() const;
  // Waits the milliseconds, asking the watch meanwhile; false, early, once it asks to end.
  bool PauseWatched(int64_t milliseconds);
  // Every transfer from now on waits for its turn at the far end's pacing and tells it whether the
  // far end answered busy (a 5xx, a 429, with its Retry-After); a retrying verb asks a busy far end
  // again only when its turn comes within the retry window. Null (the default, and after Retarget):
  // no pacing.
  void Pace(LRequestPacing* pacing) { pacing_ = pacing; }
  // Sent with every request to the client's own host; an existing name keeps its first value.
  // Never sent to another host reached by a redirect.
  void InsertAdditionalHeader(const WideString& name, const WideString& value);

  int32_t StateCode() const { return status_; }
  double GetProgress() const { return progress_.load(std::memory_order_relaxed); }
  // Value of the upper-cased name among the headers of the answers received so far, or "".
  WideString GetResponseHeader(const WideString& name) const;
  // The named header of the answer whose body is arriving, for a stream that is written to while
  // the transfer runs (GetResponseHeader knows the headers once the transfer ended); "" when none.
  // A field sent more than once gives its lines joined by ", ", as HTTP combines them.
  WideString ArrivingHeader(const char* name) const;
  // The milliseconds the last answer's Retry-After asks to wait, read as the S3 library reads it
  // (Tarnwell/RetryAfter.h); 0 when it asks nothing.
  int64_t RetryAfterMs() const;
  // "<status> <status text>:<reason phrase>" (the table text is left out for unknown codes).
  AnsiString ErrorStr() const;
  int32_t CurlCode() const { return curlCode_; }
  // A certificate that was not trusted (or could not be read): the next attempt meets it again,
  // so it is a refusal, never an outage to retry.
  static bool IsCertificateRefusal(int32_t curlCode);
  // The exchange ran out of its time-out.
  static bool IsTimeOut(int32_t curlCode);
  // The connection was made and broke before a whole answer came: the far end may have taken the
  // request (an empty answer, a failed send or receive).
  static bool IsConnectionBroken(int32_t curlCode);
  // The HTTP status of the last answer whose head arrived, also when its body broke off (where
  // StateCode says 500); 0 when no answer came.
  int32_t AnswerStatus() const;
  // libcurl option (or "curl_easy_perform") that failed last; empty after a step that succeeded.
  const WideString& FailedStep() const { return failedStep_; }
  const WideString& StatusText() const { return statusText_; }
  // The URL requests go to; a followed redirect replaces it.
  const AnsiString& Url() const { return url_; }
  // Body of the last PUT, POST, file POST or DELETE answer, failed ones included (object stores
  // explain a refusal in it).
  AnsiString LastAnswer();

  // Percent-encodes the UTF-8 form of the text for query strings (see the .cpp for the table).
  static WideString UrlEncode(const WideString& text);
  // Percent-decodes for log lines ("+" gives a space; the text ends at a decoded NUL).
  AnsiString UrlDecode(const AnsiString& text);

  // GET of the URL with params appended as query ("?" or "&"); the body goes to out. No retry.
  bool GetStream(LStream* out, const WideString& params);
  // GET of bytes from..to (inclusive); retried while the server or the network fails. Each
  // attempt writes from the position and size out had on entry.
  bool GetStream(const WideString& params, uint64_t from, uint64_t to, LStream* out);
  // Body of a plain GET decoded from UTF-8; "" on failure.
  WideString Get(const WideString& params);
  // Plain GET into a temporary file beside path, renamed over path on success and deleted on
  // failure (path then stays as it was).
  bool GetFile(const WideString& params, const WideString& path);

  // PUT of the whole stream (from position 0) with an optional Content-Type; retried.
  bool PutStream(LStream* data, const WideString& contentType);
  bool Put(const WideString& path, const WideString& contentType);
  // POST. A non-empty form goes into the query and the body becomes one multipart part named
  // "file" (file name "1.txt", type text/plain); an empty form posts the body raw. Returns the
  // answer's bytes, "" on failure. No retry.
  AnsiString PostStream(const WideString& form, LMemoryStream* body);
  AnsiString PostAnsi(const AnsiString& body);
  // A raw POST the receiver may get twice without harm (a store's start or completion of an
  // upload in parts): retried like PUT and GET. The answer's bytes, "" on failure.
  AnsiString PostAnsiRetried(const AnsiString& body);
  // UTF-8 body, answer decoded from UTF-8.
  WideString Post(const WideString& body);
  // Multipart POST of a local file as the part "file" (libcurl names and types it from the path);
  // the form goes into the query. Retried.
  AnsiString PostFile(const WideString& form, const AnsiString& path);
  // HEAD: true when the object exists (a 404 is not reported). Retried.
  bool Head();
  // HEAD whose answer headers (names upper-cased) are added to headers. Retried.
  bool Head(HeaderMap* headers);
  // Bodiless request: true when any complete answer arrived. No retry, nothing reported.
  bool Ping();
  // DELETE of the URL + "?" + params; the answer decoded from UTF-8, "" on failure. Retried.
  WideString Delete(const WideString& params);

  // Reads a captured header block: the last status line gives the reason phrase, every
  // "name: value" line is stored under the upper-cased name with the value trimmed of spaces.
  // False when the block has no lines.
  bool ParseHeaders(LStream* block, HeaderMap* target);

  // Process-wide transport settings, taken by clients constructed afterwards. The CA file adds
  // a trust anchor file in place of the system's bundle (verification itself is never turned
  // off). Connect-to entries ("host:port:connect-host:connect-port", libcurl's form) send
  // requests for a host name to another address; tests point service host names at loopback
  // fakes with them. Empty values restore the defaults.
  static void SetCaFile(const AnsiString& path);
  static AnsiString CaFile();
  static void SetConnectTo(const AnsiString& entries);  // several entries separated by ";"

  // The URL as it may be logged: scheme, host and path kept, user information and fragment
  // dropped, every query value replaced by "***".
  static AnsiString MaskUrlForLog(const AnsiString& url);
  // The host of a plain "http://" URL that leaves this machine (so it deserves a warning); ""
  // for https, loopback hosts and texts that are no URL.
  static AnsiString PlainHttpRemoteHost(const AnsiString& url);

 private:
  friend struct HttpTransferSink;

  void Init();
  bool CheckCode(int code, const WideString& step);
  // Back to a bare GET request on the handle: the connection, time-outs and transport settings
  // stay, everything a previous verb set goes.
  bool ResetRequest();
  bool SetRequestHeaders(curl_slist*& list, const AnsiString& firstLine = AnsiString());
  bool CaptureHeaders(HttpTransferSink& sink);
  bool Perform();
  // Waits for the pacing's next turn (none without a pacing, or when a retry took it already); false
  // when the turn is further than mostMs (0 or more) away, or when the watch ends the wait (a stopped
  // transfer).
  bool AwaitPacedTurn(int64_t mostMs = -1);
  // Tells the pacing how the far end answered the transfer.
  void NotePaced();
  void TakeResponseStatus();
  void RethrowTransferError();
  bool SameOriginAsStart() const;

  template <class Transfer, class RequestUrl>
  bool Attempt(const WideString& tag, bool quiet404, Transfer&& transfer, RequestUrl&& requestUrl);
  template <class AttemptFn>
  bool Retry(AttemptFn&& attempt);
  void LogIfSlow(int64_t startMs, int64_t thresholdMs, const WideString& tag);
  // The progress callback on the handle (the download's share, the watch of bytes sent).
  bool WatchProgress();
  void ReportError(const AnsiString& requestUrl, const WideString& tag);

  bool GetTransfer(const AnsiString& requestUrl, LStream* out, const AnsiString& range);
  bool GetAttempt(const WideString& params, LStream* out, const AnsiString& range, uint64_t startPosition, uint64_t startSize);
  AnsiString PostAttempt(const WideString& form, LMemoryStream* body);
  bool HeadTransfer(HeaderMap* headers);
  bool HeadAttempt(HeaderMap* headers, bool quiet404);

  CURL* handle_ = nullptr;
  AnsiString url_;
  AnsiString startOrigin_;
  WideString statusText_;
  int32_t status_ = 0;
  int32_t curlCode_ = 0;
  int32_t timeout_ = 0;
  int32_t handleTimeout_ = 60;
  int32_t connectTimeout_ = 10;
  int32_t stallSeconds_ = 0;
  WideString failedStep_;
  std::atomic<double> progress_{0.0};
  SentWatch sentWatch_;
  std::unique_ptr<HttpTransferWatch> watch_;
  int64_t retryWindowMs_ = 0;
  LRequestPacing* pacing_ = nullptr;
  bool turnTaken_ = false;
  LMemoryStream scratch_{8192};
  LMemoryStream answer_{8192};
  HeaderMap responseHeaders_;
  HeaderMap additionalHeaders_;
  AnsiString caFile_;
  curl_slist* connectTo_ = nullptr;
  std::exception_ptr transferError_;
};
