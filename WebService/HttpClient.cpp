/*
 * Wraps one libcurl easy handle: sets up its requests, runs them and keeps the status, curl code
 * and headers of the last one. The constructor copies the process-wide CA file and connect-to
 * entries, so later changes reach only clients made afterwards. ResetRequest wipes the handle, so
 * it must come before a request's own options; Perform then waits for a paced turn, transfers and
 * reads the status. The stream callbacks keep C++ exceptions as exception_ptr, since none may pass
 * through libcurl, and RethrowTransferError raises a kept one afterwards.
 */
#include "WebService/HttpClient.h"

#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "HttpClientInternal.h"
#include "SysUtils/Log.h"
#include "SysUtils/RequestPacing.h"
#include "SysUtils/SocketTuning.h"
#include "Tarnwell/RetryAfter.h"

namespace {

// Process-wide transport settings (see SetCaFile / SetConnectTo).
struct TransportSettings {
  std::mutex lock;
  AnsiString caFile;
  AnsiString connectTo;
};

TransportSettings& Transport() {
  static TransportSettings settings;
  return settings;
}

void GlobalInitOnce() {
  // The global set-up must be complete before the first handle is made; call_once makes other
  // threads wait until it is.
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_ALL);
    LogFunc(1, 0, u"LHttpClient", u"curl_global_init");
  });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool IsSpace(char16_t c) { return c == u' '; }

// The socket holds at most this much not yet sent: what libcurl counts as sent (an upload's byte
// progress) is what the line took, not what waits in the system's buffer, seconds of a slow line.
constexpr int32_t kUnsentBytes = 128 * 1024;

int LimitUnsent(void*, curl_socket_t socket, curlsocktype purpose) {
  // Applies to the sockets libcurl opens for connecting. The result is not looked at, so a system
  // that refuses the limit still gets its connection.
  if (purpose == CURLSOCKTYPE_IPCXN) platform::LimitUnsentBytes(socket, kUnsentBytes);
  return CURL_SOCKOPT_OK;
}

WideString TrimSpaces(const WideString& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
  return WideString(text.substr(first, last - first));
}

}  // namespace

LHttpClient::LHttpClient(AnsiString url) : url_(std::move(url)) {
  startOrigin_ = http_client::OriginOf(url_);
  {
    TransportSettings& transport = Transport();
    // The strings are copied under the lock because a setter may be replacing them on another
    // thread. From here on the client works with its own copies.
    std::lock_guard<std::mutex> guard(transport.lock);
    caFile_ = transport.caFile;
    std::vector<AnsiString> entries;
    transport.connectTo.Split(entries, ';', 0, true);
    for (const AnsiString& entry : entries) connectTo_ = curl_slist_append(connectTo_, entry.c_str());
  }
  Init();
  if (status_ >= 400) ReportError(url_, u" LHttpClient::LHttpClient");
}

LHttpClient::~LHttpClient() {
  // The handle goes first: libcurl keeps a pointer to the connect-to list, not a copy, so the list
  // must outlive it.
  if (handle_) curl_easy_cleanup(handle_);
  curl_slist_free_all(connectTo_);
}

void LHttpClient::Init() {
  GlobalInitOnce();
  handle_ = curl_easy_init();
  if (!handle_) {
    Log(2, u"LHttpClient::Init", u"curl is null!");
    status_ = 500;
    return;
  }
  // The result can be dropped, since CheckCode has already recorded the outcome in status_ and
  // failedStep_, and the constructor looks at status_.
  ResetRequest() && CheckCode(curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str()), u"CURLOPT_URL");
}

bool LHttpClient::IsCertificateRefusal(int32_t curlCode) {
  return curlCode == CURLE_PEER_FAILED_VERIFICATION || curlCode == CURLE_SSL_CACERT_BADFILE ||
         curlCode == CURLE_SSL_CERTPROBLEM;
}

bool LHttpClient::IsTimeOut(int32_t curlCode) { return curlCode == CURLE_OPERATION_TIMEDOUT; }

bool LHttpClient::IsConnectionBroken(int32_t curlCode) {
  return curlCode == CURLE_GOT_NOTHING || curlCode == CURLE_SEND_ERROR || curlCode == CURLE_RECV_ERROR;
}

// Each call replaces the outcome of the one before: success sets status_ to 0, failure to 500.
// Steps must therefore be chained so that they stop at the first failure, or a later success would
// wipe it out. A 500 set here differs from a server's 500 by a curlCode_ other than CURLE_OK.
bool LHttpClient::CheckCode(int code, const WideString& step) {
  failedStep_.clear();
  status_ = 0;
  curlCode_ = code;
  if (code == CURLE_OK) return true;
  status_ = 500;
  failedStep_ = step;
  return false;
}

bool LHttpClient::WasStopped() const { return curlCode_ == CURLE_ABORTED_BY_CALLBACK; }

// libcurl calls the progress function only while CURLOPT_NOPROGRESS is 0. It keeps the bare
// pointer it is given, so the watch is held by the client and points to its members instead of
// copying them.
bool LHttpClient::WatchProgress() {
  if (!watch_) watch_ = std::make_unique<HttpTransferWatch>();
  watch_->progress = &progress_;
  watch_->sent = &sentWatch_;
  return CheckCode(curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L), u"CURLOPT_NOPROGRESS") &&
         CheckCode(curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &http_client::TrackProgress), u"CURLOPT_XFERINFOFUNCTION") &&
         CheckCode(curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, watch_.get()), u"CURLOPT_XFERINFODATA");
}

// Waits in slices of at most 100 ms so that sentWatch_ can end the wait early: 250 ms are slept as
// about 100, 100 and 50. False means the watch said stop; the 0 passed to it stands for no bytes
// sent.
bool LHttpClient::PauseWatched(int64_t milliseconds) {
  constexpr int64_t kSliceMs = 100;
  const int64_t until = http_client::NowMs() + milliseconds;
  for (;;) {
    if (sentWatch_ && !sentWatch_(0)) return false;
    const int64_t now = http_client::NowMs();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(until - now, kSliceMs)));
  }
}

bool LHttpClient::ResetRequest() {
  // The reset drops the options of the previous request but keeps open connections for reuse. An
  // exception kept from an earlier transfer is dropped as well, so that it is not raised for this
  // one.
  curl_easy_reset(handle_);
  transferError_ = nullptr;
  // No signals: clients run on many threads, and libcurl's name-resolution alarm is not safe there.
  return CheckCode(curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L), u"CURLOPT_NOSIGNAL") &&
         CheckCode(curl_easy_setopt(handle_, CURLOPT_SOCKOPTFUNCTION, &LimitUnsent), u"CURLOPT_SOCKOPTFUNCTION") &&
         CheckCode(curl_easy_setopt(handle_, CURLOPT_TIMEOUT, static_cast<long>(stallSeconds_ > 0 ? 0 : handleTimeout_)), u"CURLOPT_TIMEOUT") &&
         (stallSeconds_ <= 0 || (CheckCode(curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L), u"CURLOPT_LOW_SPEED_LIMIT") &&
                                 CheckCode(curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallSeconds_)), u"CURLOPT_LOW_SPEED_TIME"))) &&
         CheckCode(curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeout_)), u"CURLOPT_CONNECTTIMEOUT") &&
         CheckCode(curl_easy_setopt(handle_, CURLOPT_HEADER, 0L), u"CURLOPT_HEADER") &&
         (caFile_.empty() || CheckCode(curl_easy_setopt(handle_, CURLOPT_CAINFO, caFile_.c_str()), u"CURLOPT_CAINFO")) &&
         (!connectTo_ || CheckCode(curl_easy_setopt(handle_, CURLOPT_CONNECT_TO, connectTo_), u"CURLOPT_CONNECT_TO")) &&
         (!sentWatch_ || WatchProgress());
}

// Readies the client for another URL while the handle, timeouts and transport settings stay.
// startOrigin_ moves along with url_, so the extra headers must be cleared here, or those meant
// for the former host would pass the origin check and go to the new one.
void LHttpClient::Retarget(AnsiString url) {
  url_ = std::move(url);
  startOrigin_ = http_client::OriginOf(url_);
  additionalHeaders_.clear();
  responseHeaders_.clear();
  statusText_.clear();
  failedStep_.clear();
  status_ = 0;
  curlCode_ = 0;
  answer_.Clear();
  pacing_ = nullptr;
  turnTaken_ = false;
}

void LHttpClient::SetTimeout(int32_t seconds) {
  timeout_ = seconds;
  if (!handle_) {
    CheckCode(CURLE_FAILED_INIT, u"CURLOPT_TIMEOUT");
    return;
  }
  // handleTimeout_ takes only a value libcurl has accepted, because ResetRequest sets it again
  // after each wipe of the handle.
  if (CheckCode(curl_easy_setopt(handle_, CURLOPT_TIMEOUT, static_cast<long>(seconds)), u"CURLOPT_TIMEOUT")) handleTimeout_ = seconds;
}

// With a limit set, ResetRequest turns the total timeout off and has libcurl end a transfer that
// stays below 1 byte per second for this many seconds, so a long transfer that still moves is not
// cut. Zero or less brings the total timeout back.
void LHttpClient::SetStallLimit(int32_t seconds) {
  stallSeconds_ = seconds > 0 ? seconds : 0;  // taken by the next verb, which sets its request up anew
}

void LHttpClient::SetConnectTimeout(int32_t seconds) {
  if (!handle_) {
    CheckCode(CURLE_FAILED_INIT, u"CURLOPT_CONNECTTIMEOUT");
    return;
  }
  if (CheckCode(curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(seconds)), u"CURLOPT_CONNECTTIMEOUT"))
    connectTimeout_ = seconds;
}

void LHttpClient::InsertAdditionalHeader(const WideString& name, const WideString& value) { additionalHeaders_.emplace(name, value); }

WideString LHttpClient::GetResponseHeader(const WideString& name) const {
  // ParseHeaders stores names in upper case, so the lookup does not depend on the case of either
  // side.
  const auto it = responseHeaders_.find(name.UpperCase());
  return it == responseHeaders_.end() ? WideString() : it->second;
}

// Asks libcurl itself instead of responseHeaders_, so it works before ParseHeaders has run. The -1
// picks the last request of a redirect chain. Lines of the same name are joined: "a" and "b" give
// "a, b". The number of lines is read before the loop because each call sets header anew.
WideString LHttpClient::ArrivingHeader(const char* name) const {
  curl_header* header = nullptr;
  if (!handle_ || curl_easy_header(handle_, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) return WideString();
  AnsiString value(header->value);
  for (size_t line = 1, lines = header->amount; line < lines; ++line)
    if (curl_easy_header(handle_, name, line, CURLH_HEADER, -1, &header) == CURLHE_OK && header)
      value += ", " + AnsiString(header->value);
  return WideString(value);
}

int64_t LHttpClient::RetryAfterMs() const {
  return tarnwell::RetryAfterMs(AnsiString(ArrivingHeader("Retry-After")), static_cast<int64_t>(std::time(nullptr)));
}

void LHttpClient::SetCaFile(const AnsiString& path) {
  TransportSettings& transport = Transport();
  std::lock_guard<std::mutex> guard(transport.lock);
  transport.caFile = path;
}

AnsiString LHttpClient::CaFile() {
  TransportSettings& transport = Transport();
  std::lock_guard<std::mutex> guard(transport.lock);
  return transport.caFile;
}

void LHttpClient::SetConnectTo(const AnsiString& entries) {
  TransportSettings& transport = Transport();
  std::lock_guard<std::mutex> guard(transport.lock);
  transport.connectTo = entries;
}

bool LHttpClient::SameOriginAsStart() const { return http_client::OriginOf(url_) == startOrigin_; }

// The list is handed back through the reference: libcurl does not copy it, so the caller must keep
// it until the transfer is over and then free it.
bool LHttpClient::SetRequestHeaders(curl_slist*& list, const AnsiString& firstLine) {
  if (!firstLine.empty()) list = curl_slist_append(list, firstLine.c_str());
  // Extra headers may carry credentials: they go only to the host the client was made for.
  if (SameOriginAsStart()) {
    for (const auto& [name, value] : additionalHeaders_) list = curl_slist_append(list, (AnsiString(name) + ": " + AnsiString(value)).c_str());
  }
  if (!list) return true;
  return CheckCode(curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list), u"CURLOPT_HTTPHEADER");
}

bool LHttpClient::CaptureHeaders(HttpTransferSink& sink) {
  return CheckCode(curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &http_client::WriteToStream), u"CURLOPT_HEADERFUNCTION") &&
         CheckCode(curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &sink), u"CURLOPT_HEADERDATA");
}

// False means there is no new answer: the turn was not given or the transfer failed. An HTTP error
// such as 404 is a completed transfer for libcurl unless CURLOPT_FAILONERROR is set, so it gives
// true with status_ at 404. The status must be read before NotePaced, which judges by it.
bool LHttpClient::Perform() {
  if (!AwaitPacedTurn()) return false;
  if (!CheckCode(curl_easy_perform(handle_), u"curl_easy_perform")) return false;
  TakeResponseStatus();
  NotePaced();
  return true;
}

bool LHttpClient::AwaitPacedTurn(int64_t mostMs) {
  if (!pacing_) return true;
  // A turn taken ahead, with mostMs of 0 or more, is remembered in turnTaken_ and used up here
  // once, so that the Perform after it does not wait a second time.
  if (std::exchange(turnTaken_, false)) return true;
  const LRequestPacing::Turn turn = pacing_->AwaitTurn([this](int64_t milliseconds) { return PauseWatched(milliseconds); }, mostMs);
  // A turn too far away leaves the far end's last answer as the outcome.
  if (turn == LRequestPacing::Turn::kStopped) CheckCode(CURLE_ABORTED_BY_CALLBACK, u"the wait for the far end's turn");
  // A wait that was stopped has been recorded as an aborted transfer, so WasStopped answers true
  // for it.
  turnTaken_ = turn == LRequestPacing::Turn::kTaken && mostMs >= 0;
  return turn == LRequestPacing::Turn::kTaken;
}

void LHttpClient::NotePaced() {
  if (!pacing_) return;
  // 429 and everything from 500 up count as busy, and the server's Retry-After is passed on; other
  // answers, a 404 included, show that the far end is keeping up.
  if (status_ < 500 && status_ != 429) return pacing_->Answered();
  pacing_->Busy(LRequestPacing::NowMs(), RetryAfterMs());
}

// Reads the code from libcurl and leaves status_ alone, so it can be asked while the body is still
// arriving; 0 means no answer yet.
int32_t LHttpClient::AnswerStatus() const {
  long code = 0;
  if (handle_) curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int32_t>(code);
}

void LHttpClient::TakeResponseStatus() {
  long code = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
  status_ = static_cast<int32_t>(code);
}

void LHttpClient::RethrowTransferError() {
  if (!transferError_) return;
  std::exception_ptr error = transferError_;
  // Cleared before the throw, so the exception is raised once and not again by a later call.
  transferError_ = nullptr;
  std::rethrow_exception(error);
}

bool LHttpClient::ParseHeaders(LStream* block, HeaderMap* target) {
  block->SetPosition(0);
  const uint64_t size = block->GetSize();
  std::string bytes(size, '\0');
  stream_util::ReadAll(*block, bytes.data(), size);
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    // A last line without a newline has end at bytes.size(), so start passes the size and the loop
    // stops.
    start = end + 1;
  }
  if (lines.empty()) return false;

  // A failed transfer keeps its status (500); otherwise the last status line gives the reason
  // phrase (an interim 100 Continue ahead of the final answer is passed over).
  if (status_ != 500 || curlCode_ == CURLE_OK) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (it->substr(0, 5) != "HTTP/") continue;
      WideString statusLine;
      statusLine.AssignUtf8(it->data(), static_cast<int32_t>(it->size()));
      std::vector<WideString> parts;
      statusLine.Split(parts, u' ');
      // "HTTP/1.1 404 Not Found" splits into four parts, and the last two are joined again as "Not
      // Found". A line of fewer than three parts has no phrase and leaves statusText_ as it is.
      if (parts.size() >= 3) {
        WideString text = parts[2];
        for (size_t i = 3; i < parts.size(); ++i) text += u" " + parts[i];
        statusText_ = text;
      }
      break;
    }
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    WideString line;
    line.AssignUtf8(lines[i].data(), static_cast<int32_t>(lines[i].size()));
    const size_t colon = line.find(u':');
    if (colon == WideString::npos) continue;
    (*target)[WideString(line.substr(0, colon)).UpperCase()] = TrimSpaces(WideString(line.substr(colon + 1)));
  }
  return true;
}

namespace http_client {

// A return other than the number of bytes offered makes libcurl end the transfer with a write
// error, so 0 reports failure here. The exception behind it is kept in the sink when that has a
// place for it.
size_t WriteToStream(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<HttpTransferSink*>(user);
  LStream* stream = sink ? sink->stream : nullptr;
  std::exception_ptr* error = sink ? sink->error : nullptr;
  if (!stream) {
    Log(2, u"get_callback", u"stream is null");
    return 0;
  }
  const size_t bytes = size * count;
  try {
    if (stream_util::WriteAll(*stream, data, bytes) != bytes) throw std::runtime_error("To write flow data error!");
  } catch (...) {
    if (error) *error = std::current_exception();
    return 0;
  }
  return bytes;
}

// libcurl takes a return of 0 as the end of the upload, so a failed read must answer
// CURL_READFUNC_ABORT, or a body cut short could pass for a complete one.
size_t ReadFromStream(char* buffer, size_t size, size_t count, void* user) {
  auto* sink = static_cast<HttpTransferSink*>(user);
  try {
    return sink->stream->Read(buffer, static_cast<uint32_t>(size * count));
  } catch (...) {
    *sink->error = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

// Stores the download's share in percent, 50 of 200 bytes giving 25. A return other than 0 makes
// libcurl stop with CURLE_ABORTED_BY_CALLBACK, the code WasStopped tests for.
int TrackProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  const auto* watch = static_cast<const HttpTransferWatch*>(user);
  // Nothing is known before the size of the answer is: progress stays where it was until then.
  if (downloadTotal > 0 && watch->progress)
    watch->progress->store(static_cast<double>(downloaded) * 100.0 / static_cast<double>(downloadTotal), std::memory_order_relaxed);
  if (watch->sent && *watch->sent) {
    try {
      if (!(*watch->sent)(static_cast<uint64_t>(uploaded > 0 ? uploaded : 0))) return 1;
    } catch (...) {
      // A watch that fails lets the transfer go on: it was asked, not obeyed.
    }
  }
  return 0;
}

}  // namespace http_client
