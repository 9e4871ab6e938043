// The object operations of LOSSClient by header-signed requests: uploads (single and multipart),
// downloads, deletion, existence and the multipart upload requests.
#include "WebService/OSSClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "OSSRequest.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"
#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlElement.h"
#include "WebService/StoredObjectLook.h"

namespace {

constexpr int64_t kPartRetryPauseMs = 500;
constexpr int64_t kPartRetryWindowMs = 2000;

AnsiString Utf8(const WideString& text) { return text.ToUtf8(); }

// The store answered the request, and said it is busy (a 5xx, a 429).
bool StoreBusy(const LHttpClient& http) {
  return http.CurlCode() == CURLE_OK && (http.StateCode() >= 500 || http.StateCode() == 429);
}

OSSAccount AccountOf(const AnsiString& host, const AnsiString& bucket, const AnsiString& key, const AnsiString& secret) {
  return OSSAccount{host, bucket, key, secret};
}

}  // namespace

LOSSClient::LOSSClient(AnsiString domain, AnsiString bucket, AnsiString accessKey, AnsiString accessSecret)
    : AccessKey(std::move(accessKey)), AccessSecret(std::move(accessSecret)), Bucket(std::move(bucket)), Domain(std::move(domain)) {}

LOSSClient::~LOSSClient() = default;

bool LOSSClient::Open() {
  static std::once_flag once;
  std::call_once(once, [] { Log(0, u"LOSSClient::Open", u"New OSSClient"); });
  return true;
}

AnsiString LOSSClient::Endpoint() const {
  const AnsiString lower = Domain.LowerCase();
  if (lower.Contains("https://")) return Domain;
  if (lower.Contains("http://")) return lower.Replace("http://", "https://");
  return "https://" + Domain;
}

AnsiString LOSSClient::HostOf(const AnsiString& domain) {
  AnsiString host = domain;
  const size_t scheme = host.find("://");
  if (scheme != std::string::npos) host.erase(0, scheme + 3);
  const size_t path = host.find('/');
  if (path != std::string::npos) host.erase(path);
  return host;
}

AnsiString LOSSClient::EndpointHost() const { return HostOf(Endpoint()); }

void LOSSClient::LimitStalls(LHttpClient& http) {
  http.SetStallLimit(static_cast<int32_t>(std::max<int64_t>(1, ScaledMs(kStallMs) / 1000)));
}

LHttpClient& LOSSClient::Connection() {
  if (!connection_) {
    connection_ = std::make_unique<LHttpClient>(Endpoint());
    LimitStalls(*connection_);
    WatchSent(sentWatch_);
  }
  return *connection_;
}

void LOSSClient::WatchSent(LObjProgressNotifyEvent* watch) {
  sentWatch_ = watch;
  if (!connection_) return;
  if (!watch) return connection_->WatchSent(nullptr);
  connection_->WatchSent([watch](uint64_t sent) { return watch->OnBytesSent(sent); });
}

OSSAccount LOSSClient::Account() const { return AccountOf(EndpointHost(), Bucket, AccessKey, AccessSecret); }

uint64_t LOSSClient::PartSizeFor(uint64_t size) {
  const uint64_t needed = (size + kMaxParts - 1) / kMaxParts;
  return needed > kPartSize ? needed : kPartSize;
}

void LOSSClient::RecordServiceError(LOSSRequest& request, const AnsiString& body, const WideString& prefix, const WideString& tag) {
  const OSSServiceError error = request.ServiceError(body);
  ErrorCode_ = request.ErrorClass(error);
  ErrorStr_ = error.message + ",code:" + error.code;
  Log(1, tag, prefix + WideString(error.code) + u",message:" + WideString(error.message) + u",requestId:" + WideString(error.requestId));
}

void LOSSClient::Finish(LObjProgressNotifyEvent* listener) {
  if (!listener) return;
  if (Progress != 100) listener->OnProgress(100);
  Progress = 100;
}

bool LOSSClient::PutStream(const WideString& cloudPath, LStream* stream, LObjProgressNotifyEvent* listener) {
  Open();
  if (listener) {
    listener->OnProgress(0);
    Progress = 0;
  }
  const uint64_t size = stream->GetSize();
  stream->SetPosition(0);
  if (size > BufferSize) return MultipartUpload(cloudPath, *stream, size, listener, u"LOSSClient::PutStream");
  if (!UploadData(cloudPath, stream)) return false;
  if (!FileExists(cloudPath)) {
    Log(2, u"LOSSClient::PutStream", u"UploadData but file not exists. oss path:" + cloudPath);
    return false;
  }
  Finish(listener);
  return true;
}

bool LOSSClient::PutFile(const WideString& cloudPath, const WideString& localPath, LObjProgressNotifyEvent* listener) {
  if (!::FileExists(localPath)) {
    Log(2, u"LOSSClient::PutFile", u"File not Exist! " + localPath);
    return false;
  }
  Open();
  LFileStream file(localPath, CFile::modeRead | CFile::shareDenyNone);
  if (listener) {
    listener->OnProgress(0);
    Progress = 0;
  }
  const uint64_t size = file.GetSize();
  if (size > 0) return MultipartUpload(cloudPath, file, size, listener, u"LOSSClient::PutFile");
  // A multipart upload needs at least one part: an empty file goes up as one empty object.
  if (!UploadData(cloudPath, &file)) return false;
  Finish(listener);
  return true;
}

bool LOSSClient::MultipartUpload(const WideString& cloudPath, LStream& content, uint64_t size, LObjProgressNotifyEvent* listener,
                                 const WideString& tag) {
  UploadId = InitiateMultipartUpload(AnsiString(cloudPath));
  if (UploadId.empty()) {
    Log(2, tag, u"InitiateMultipartUpload Failed, Return False");
    return false;
  }
  const uint64_t partSize = PartSizeFor(size);
  const uint64_t parts = (size + partSize - 1) / partSize;
  if (listener) listener->OnRequestBodies(partSize);
  std::vector<UploadedPart> uploaded;
  std::vector<AnsiString> digests;
  for (uint64_t p = 1; p <= parts; ++p) {
    const uint64_t offset = (p - 1) * partSize;
    AnsiString etag;
    if (!UploadOnePart(static_cast<int32_t>(p), content, offset, std::min(partSize, size - offset), etag, digests)) {
      AbortKeepingError();
      return false;
    }
    uploaded.push_back(UploadedPart{static_cast<int32_t>(p), etag});
    int32_t percent = static_cast<int32_t>(p * 100 / parts);
    if (percent >= 100) percent = 99;
    if (listener) {
      if (percent != Progress || percent == 0) listener->OnProgress(percent);
      Progress = percent;
    }
  }
  if (!CompleteMultipartUpload(uploaded)) {
    // A completion the store took while its answer was lost leaves a whole object (and a retry
    // of it finds no such upload): aborting then would throw the object's parts away for nothing.
    // It counts only when it is the content's bytes: the object under the key may be another of
    // the same size (an older copy, another writer), which the completion never replaced.
    if (ErrorCode_ != kObjErrorRefused && StoredIsSource(cloudPath, content, size, digests)) {
      Log(1, tag, u"The completion's answer was lost, the object is whole: " + cloudPath);
      ErrorCode_ = kObjErrorNone;
      ErrorStr_.clear();
      Finish(listener);
      return true;
    }
    AbortKeepingError();
    return false;
  }
  Finish(listener);
  return true;
}

bool LOSSClient::StoredIsSource(const WideString& cloudPath, LStream& content, uint64_t size, const std::vector<AnsiString>& digests) {
  // The look's own requests must not replace the failure that made it: that one is reported when
  // the object is not the source.
  const int32_t code = ErrorCode_;
  const AnsiString text = ErrorStr_;
  const bool whole = LookAtStoredObject(*this, cloudPath, content, size, digests) == LStoredLook::kWhole;
  ErrorCode_ = code;
  ErrorStr_ = text;
  return whole;
}

void LOSSClient::AbortKeepingError() {
  // The failure worth reporting is the one that ended the upload, not the abort's own outcome.
  const int32_t code = ErrorCode_;
  const AnsiString text = ErrorStr_;
  AbortMultipartUpload();
  ErrorCode_ = code;
  ErrorStr_ = text;
}

bool LOSSClient::UploadOnePart(int32_t number, LStream& content, uint64_t offset, uint64_t length, AnsiString& etag,
                               std::vector<AnsiString>& digests) {
  LMemoryStream part(8192);
  part.SetSize(length);
  content.SetPosition(offset);
  if (stream_util::ReadAll(content, part.Memory(), length) != length) throw std::runtime_error("To read flow data error!");
  if (!SendPart(number, part, etag)) return false;
  digests.push_back(PartDigest(part.Memory(), static_cast<size_t>(length)));
  return true;
}

bool LOSSClient::SendPart(int32_t number, LStream& part, AnsiString& etag) {
  return SendWithTries(ObjectKey, "partNumber=" + AnsiString(number) + "&uploadId=" + UploadId, part, etag);
}

bool LOSSClient::SendWithTries(const AnsiString& utf8Key, const AnsiString& subresource, LStream& body, AnsiString& etag) {
  // The request's own tries ride out a short outage; each of them gives up soon, so that a longer
  // one is told (and the caller's tries take over) within seconds, as the S3 client does.
  struct ShortRetries {
    LHttpClient& http;
    explicit ShortRetries(LHttpClient& client) : http(client) { http.SetRetryWindow(kPartRetryWindowMs); }
    ~ShortRetries() { http.SetRetryWindow(0); }
  } shortRetries(Connection());
  for (int32_t attempt = 1;; ++attempt) {
    LOSSRequest request(Connection(), Account(), "PUT", utf8Key, subresource);
    if (request.Http().PutStream(&body, u"") && request.Succeeded()) {
      etag = AnsiString(request.Http().GetResponseHeader(u"ETag"));
      return true;
    }
    const OSSServiceError error = request.ServiceError(request.Http().LastAnswer());
    ErrorCode_ = request.ErrorClass(error);
    ErrorStr_ = error.message + ",code:" + error.code;
    // A refused account is refused on every try; a request its watch ended is not tried again; a
    // store that answered busy was asked again at its pace while the request's window lasted, and
    // the caller's next try takes the next turn.
    if (attempt >= kPartTries || ErrorCode_ == kObjErrorRefused || request.Http().WasStopped() ||
        StoreBusy(request.Http()))
      return false;
    if (!request.Http().PauseWatched(ScaledMs(kPartRetryPauseMs << attempt))) return false;
  }
}

// A whole object is tried as a part is: a store that answers it with a failure (a gateway's 502, a
// busy store) is told within seconds, not after the HTTP client's window of half a minute.
bool LOSSClient::UploadData(const WideString& cloudPath, LStream* stream) {
  Open();
  AnsiString etag;
  if (SendWithTries(Utf8(cloudPath), AnsiString(), *stream, etag)) return true;
  Log(1, u"LOSSClient::UploadData", u"UploadData fail: " + WideString(ErrorStr_));
  return false;
}

bool LOSSClient::GetFile(const WideString& cloudPath, const WideString& localPath, LObjProgressNotifyEvent* listener) {
  // A download is readable by its owner only, as S3's are (a replaced file keeps its permissions).
  LAtomicFile file(localPath, true, 0600);
  if (!GetStream(cloudPath, &file.Stream(), listener)) return false;
  file.Commit();
  return true;
}

bool LOSSClient::DeleteFile(const WideString& cloudPath) {
  Open();
  LOSSRequest request(Connection(), Account(), "DELETE", Utf8(cloudPath));
  request.Http().Delete(u"");
  if (request.Succeeded()) return true;
  RecordServiceError(request, request.Http().LastAnswer(), u"DeleteFile fail,code:", u"LOSSClient::DeleteFile");
  return false;
}

bool LOSSClient::FileExists(const WideString& cloudPath) {
  Open();
  LOSSRequest request(Connection(), Account(), "HEAD", Utf8(cloudPath));
  if (request.Http().Head() && request.Succeeded()) return true;
  // Only the store's definite 404 says that the object is not there (ErrorCode 0); a store that
  // could not be asked (no answer, a 5xx, a refusal) is a failure, which callers must not read as
  // "missing".
  if (request.Http().CurlCode() == CURLE_OK && request.Http().StateCode() == 404) {
    ErrorCode_ = kObjErrorNone;
    ErrorStr_ = "HEAD " + Utf8(cloudPath) + ": not found";
    return false;
  }
  RecordServiceError(request, AnsiString(), u"FileExists fail,code:", u"LOSSClient::FileExists");
  return false;
}

AnsiString LOSSClient::StoreKey(const AnsiString& key) { return WideString(codepage::Decode(codepage::kSystemAnsi, key)).ToUtf8(); }

void LOSSClient::InitiateMultipartUpload(const AnsiString& key, const AnsiString& uploadId) {
  ErrorCode_ = 0;
  if (key.empty()) return Refuse(2, u"LOSSClient::InitiateMultipartUpload", u"File name cannot be empty!");
  ObjectKey = StoreKey(key);
  UploadId = uploadId;
}

AnsiString LOSSClient::InitiateMultipartUpload(const AnsiString& key) {
  Open();
  ErrorCode_ = 0;
  if (key.empty()) {
    Refuse(2, u"LOSSClient::InitiateMultipartUpload", u"Filename cannot be empty!");
    return AnsiString();
  }
  ObjectKey = StoreKey(key);
  UploadId.clear();
  LOSSRequest request(Connection(), Account(), "POST", ObjectKey, "uploads", "application/xml");
  // A start whose answer was lost leaves an unused upload on the store, which costs nothing.
  const AnsiString answer = request.Http().PostAnsiRetried("");
  // A failed start says why, like every other request: a caller must tell an outage from a refusal.
  if (!request.Succeeded()) {
    RecordServiceError(request, request.Http().LastAnswer(), u"InitiateMultipartUpload fail,code:", u"LOSSClient::InitiateMultipartUpload");
    return AnsiString();
  }
  LXmlDocument document;
  if (document.LoadFromText(answer.c_str()))
    UploadId = oss_xml::Text(oss_xml::Child(&document, "InitiateMultipartUploadResult"), "UploadId");
  if (UploadId.empty()) {
    ErrorCode_ = kObjErrorService;
    ErrorStr_ = "InitiateMultipartUpload: no UploadId in the answer";
  }
  return UploadId;
}

AnsiString LOSSClient::UploadPart(int32_t partNumber, LStream* stream) {
  Open();
  ErrorCode_ = 0;
  if (!CheckUploadState(u"LOSSClient::UploadPart")) return AnsiString();
  if (!stream || partNumber < 1 || static_cast<uint64_t>(partNumber) > kMaxParts) {
    Refuse(2, u"LOSSClient::UploadPart", u"No part, or a part number out of range: " + WideString(partNumber));
    return AnsiString();
  }
  AnsiString etag;
  if (!SendPart(partNumber, *stream, etag)) return AnsiString();
  if (etag.empty()) {
    ErrorCode_ = kObjErrorService;
    ErrorStr_ = "UploadPart: no ETag in the answer";
  }
  return etag;
}

bool LOSSClient::CompleteMultipartUpload(const LStringListA& etags) {
  if (etags.Count() == 0) {
    Refuse(2, u"LOSSClient::CompleteMultipartUpload", u"A completion needs at least one part");
    return false;
  }
  std::vector<UploadedPart> parts;
  for (uint32_t i = 0; i < etags.Count(); ++i) parts.push_back(UploadedPart{static_cast<int32_t>(i + 1), etags.Strings(i)});
  return CompleteMultipartUpload(parts);
}

bool LOSSClient::CheckUploadState(const WideString& tag) {
  const char16_t* missing = ObjectKey.empty() ? u"InitiatMultiMultiPartuPload, Name cannot be empty"
                            : UploadId.empty() ? u"InitiatMultiMultiPartuPload, UploadID cannot be empty"
                                               : nullptr;
  if (!missing) return true;
  Refuse(2, tag, missing);
  return false;
}

void LOSSClient::Refuse(int32_t code, const WideString& tag, const WideString& text) {
  ErrorCode_ = code;
  LogThrottled(tag, text);
}

bool LOSSClient::CompleteMultipartUpload(const std::vector<UploadedPart>& parts) {
  Open();
  if (!CheckUploadState(u"LOSSClient::CompleteMultipartUpload")) return false;
  ErrorCode_ = 0;
  AnsiString body = "<CompleteMultipartUpload>";
  for (const UploadedPart& part : parts)
    body += "<Part><PartNumber>" + AnsiString(part.number) + "</PartNumber><ETag>" + part.etag + "</ETag></Part>";
  body += "</CompleteMultipartUpload>";
  struct CompletionWindow {
    LHttpClient& http;
    explicit CompletionWindow(LHttpClient& client) : http(client) {
      http.SetStallLimit(static_cast<int32_t>(std::max<int64_t>(1, ScaledMs(kCompletionWindowMs) / 1000)));
    }
    ~CompletionWindow() { LimitStalls(http); }
  } silenceBound(Connection());
  // A busy store's answer (5xx) is asked again within the window; a silent one is not: a second
  // request would wait as long again. The caller's tries follow, each after a look at the object.
  const auto start = std::chrono::steady_clock::now();
  const auto window = std::chrono::milliseconds(ScaledMs(kCompletionWindowMs));
  LOSSRequest request(Connection(), Account(), "POST", ObjectKey, "uploadId=" + UploadId, "application/xml");
  for (int32_t attempt = 1;; ++attempt) {
    request.Http().PostAnsi(body);
    const bool busy = request.Http().CurlCode() == CURLE_OK && request.Http().StateCode() >= 500;
    if (!busy || std::chrono::steady_clock::now() - start >= window) break;
    if (!request.Http().PauseWatched(ScaledMs(kPartRetryPauseMs << std::min(attempt, 4)))) break;
  }
  if (request.Succeeded()) return true;
  RecordServiceError(request, request.Http().LastAnswer(), u"CompleteMultipartUpload fail,code:",
                     u"LOSSClient::CompleteMultipartUpload");
  return false;
}

bool LOSSClient::AbortMultipartUpload() {
  Open();
  ErrorCode_ = 0;
  if (!CheckUploadState(u"LOSSClient::AbortMultipartUpload")) return false;
  LOSSRequest request(Connection(), Account(), "DELETE", ObjectKey, "uploadId=" + UploadId, AnsiString(), false);
  request.Http().Delete(WideString("uploadId=" + UploadId));
  if (request.Succeeded()) return true;
  const OSSServiceError error = request.ServiceError(request.Http().LastAnswer());
  ErrorCode_ = request.ErrorClass(error);
  ErrorStr_ = error.message + ",code:" + error.code;
  Log(1, u"LOSSClient::AbortMultipartUpload",
      u"code:" + WideString(error.code) + u",message:" + WideString(error.message) + u",requestId:" + WideString(error.requestId));
  return false;
}
