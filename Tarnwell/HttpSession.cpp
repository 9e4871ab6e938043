#include "HttpSession.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Pacing.h"

namespace tarnwell {

namespace {

struct State {
  CURL* curl = nullptr;
  const Transfer* transfer = nullptr;
  size_t sent = 0;
  bool upload = false;
  bool resumeRefused = false;
  bool versionChanged = false;
  Response* response = nullptr;
};

struct CaSetting {
  std::mutex lock;
  std::string path;
};

CaSetting& Ca() {
  static CaSetting setting;
  return setting;
}

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* s = static_cast<State*>(user);
  const size_t n = std::min(size * count, s->transfer->bodySize - s->sent);
  std::memcpy(buffer, s->transfer->body + s->sent, n);
  s->sent += n;
  return n;
}

// A resumed download must continue exactly where the earlier bytes ended.
bool ResumesAt(const Response& response, int64_t offset) {
  if (response.status != 206) return false;
  const std::string range = response.Header("content-range");
  const std::string expected = "bytes " + std::to_string(offset) + "-";
  return range.compare(0, expected.size(), expected) == 0;
}

// The resumed answer continues the version whose first bytes arrived before (stores that ignore
// If-Match answer with the object as it is now).
bool SameVersion(const Response& response, const Transfer& transfer) {
  if (!transfer.resumeETag.empty() && response.Header("etag") != transfer.resumeETag) return false;
  return transfer.resumeTotal < 0 || ObjectTotal(response) == transfer.resumeTotal;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<State*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
  s->response->status = status;
  const bool toSink = s->transfer->sink && status >= 200 && status < 300;
  if (toSink && s->transfer->resumeFrom >= 0 && !ResumesAt(*s->response, s->transfer->resumeFrom)) {
    s->resumeRefused = true;
    return 0;
  }
  if (toSink && s->transfer->resumeFrom >= 0 && !SameVersion(*s->response, *s->transfer)) {
    s->versionChanged = true;
    return 0;
  }
  // Error answers are kept for their error code; only a success goes to the sink.
  if (toSink) return s->transfer->sink(data, n) ? n : 0;
  if (s->response->body.size() + n > (64u << 20)) return 0;  // bound an unexpected answer
  s->response->body.append(data, n);
  return n;
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<State*>(user);
  const std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (line.rfind("HTTP/", 0) == 0) {
    s->response->headers.clear();  // a new answer (after 100 Continue or a redirect)
  } else if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    // A field sent more than once is one value, its lines joined as HTTP combines them.
    const auto [field, added] = s->response->headers.emplace(name, value);
    if (!added) field->second += ", " + value;
  }
  return size * count;
}

int OnProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow) {
  auto* s = static_cast<State*>(user);
  const curl_off_t now = s->upload ? upNow : downNow;
  const curl_off_t total = s->upload ? upTotal : downTotal;
  if (s->transfer->progress) s->transfer->progress(static_cast<uint64_t>(now), static_cast<uint64_t>(total > 0 ? total : 0));
  if (s->transfer->goOn && !s->transfer->goOn(static_cast<uint64_t>(upNow > 0 ? upNow : 0))) return 1;
  return 0;
}

// The socket holds at most this much not yet sent: what libcurl counts as sent is what the line
// took, not what waits in the system's buffer (megabytes, seconds of a slow line), so a slow
// upload is seen moving and its rate is the line's. The window of bytes on their way is not limited.
constexpr int kUnsentBytes = 128 * 1024;

int LimitUnsent(void*, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    const int bytes = kUnsentBytes;
    setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof(bytes));
  }
  return CURL_SOCKOPT_OK;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The reason of a failed transfer in words: libcurl's detail when it gave one.
std::string TransportText(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail && *detail && text != detail) text += " (" + std::string(detail) + ")";
  return text;
}

}  // namespace

int64_t ObjectTotal(const Response& response) {
  const std::string range = response.Header("content-range");
  const size_t slash = range.rfind('/');
  if (slash != std::string::npos && slash + 1 < range.size() && range[slash + 1] != '*')
    return std::strtoll(range.c_str() + slash + 1, nullptr, 10);
  if (response.status == 200 && !response.Header("content-length").empty())
    return std::strtoll(response.Header("content-length").c_str(), nullptr, 10);
  return -1;
}

bool Response::Transient() const {
  if (!transportError.empty()) {
    // A certificate or a host name that does not verify will not verify on the next attempt.
    return curlCode != CURLE_PEER_FAILED_VERIFICATION && curlCode != CURLE_SSL_CACERT_BADFILE &&
           curlCode != CURLE_SSL_CERTPROBLEM && curlCode != CURLE_UNSUPPORTED_PROTOCOL && curlCode != CURLE_URL_MALFORMAT &&
           curlCode != CURLE_ABORTED_BY_CALLBACK && curlCode != CURLE_WRITE_ERROR && curlCode != CURLE_READ_ERROR;
  }
  // A store that does not do the request (501) will not do it on the next attempt either.
  if (status == 501) return false;
  if (status >= 500 || status == 429 || status == 408) return true;
  return status == 400 && body.find("<Code>RequestTimeout</Code>") != std::string::npos;
}

HttpSession::HttpSession() {
  GlobalInit();
  curl_ = curl_easy_init();
}

HttpSession::~HttpSession() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void HttpSession::SetCaFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(Ca().lock);
  Ca().path = path;
}

Response HttpSession::Perform(const std::string& method, const PreparedRequest& request, const Transfer& transfer) {
  Response response;
  CURL* curl = static_cast<CURL*>(curl_);
  if (!curl) {
    response.transportError = "curl could not be initialised";
    response.curlCode = CURLE_FAILED_INIT;
    return response;
  }
  curl_easy_reset(curl);
  State s;
  s.curl = curl;
  s.transfer = &transfer;
  s.response = &response;
  s.upload = method == "PUT" || method == "POST";

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    if (name != "host") headers = curl_slist_append(headers, (name + ": " + value).c_str());
  headers = curl_slist_append(headers, "Expect:");
  // Nothing unsigned: curl's own form content type is left out unless the request sets one.
  bool hasContentType = false;
  for (const auto& header : request.headers) hasContentType = hasContentType || header.first == "content-type";
  if ((method == "POST" || method == "PUT") && !hasContentType) headers = curl_slist_append(headers, "Content-Type:");

  std::string caFile;
  {
    std::lock_guard<std::mutex> guard(Ca().lock);
    caFile = Ca().path;
  }
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // The path goes out as it was signed: libcurl must not fold "." or ".." segments into it.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, LimitUnsent);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ScaledMs(30000)));
  // A stalled transfer (under 1 byte/s for the stall time) is a failure rather than a hang.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  const long stall = transfer.stallSeconds > 0 ? transfer.stallSeconds : kStallSeconds;
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(ScaledMs(stall * 1000) / 1000)));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &s);
  if (transfer.progress || transfer.goOn) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &s);
  }
  if (method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &s);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(transfer.bodySize));
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, transfer.body ? transfer.body : "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.bodySize));
  } else if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  if (code == CURLE_OK) return response;
  response.curlCode = code;
  response.notJoined = s.versionChanged || s.resumeRefused;
  if (s.versionChanged) {
    response.transportError = "the object changed on the store while it was read (another ETag or size)";
  } else if (s.resumeRefused) {
    response.transportError = "the store did not resume the download where it stopped (HTTP " +
                              std::to_string(response.status) + ")";
  } else if (code == CURLE_WRITE_ERROR && response.status >= 300) {
    response.curlCode = 0;  // an error answer too long to keep: its status tells enough
  } else {
    response.transportError = TransportText(code, detail);
  }
  return response;
}

}  // namespace tarnwell
