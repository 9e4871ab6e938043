// The verbs of LHttpClient besides GET: PUT, POST (raw and one-part multipart), file POST, HEAD,
// ping and DELETE.
#include <memory>

#include "HttpClientInternal.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "WebService/HttpClient.h"

namespace {

// Sends the client's uploads, header requests and deletions through libcurl. A verb's transfer
// sets the handle up from ResetRequest on and ends in Perform; Attempt judges the status and runs
// the transfer again at a redirect's target, and Retry repeats that for PutStream,
// PostAnsiRetried, PostFile, Head and Delete. PostStream makes one attempt, and Ping runs the bare
// transfer. Answer bodies collect in answer_, which the verbs share, so each transfer that fills
// it clears it first and a result must be read before the next request.
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// LogIfSlow writes a line only above these limits, so exactly 6000 ms stays silent. The time
// covers the whole verb, including redirects, repeated attempts and the pauses between them.
constexpr int64_t kPutSlowMs = 6000;
constexpr int64_t kPostSlowMs = 6000;
constexpr int64_t kHeadSlowMs = 3000;
constexpr int64_t kPingSlowMs = 2000;
constexpr int64_t kDeleteSlowMs = 2000;

AnsiString Bytes(LMemoryStream& stream) {
  return stream.GetSize() ? AnsiString(reinterpret_cast<const char*>(stream.Memory()), stream.GetSize()) : AnsiString();
}

WideString Utf8Text(LMemoryStream& stream) {
  WideString text;
  if (stream.GetSize()) text.AssignUtf8(reinterpret_cast<const char*>(stream.Memory()), static_cast<int32_t>(stream.GetSize()));
  return text;
}

}  // namespace

bool LHttpClient::PutStream(LStream* data, const WideString& contentType) {
  if (!handle_) return false;
  const AnsiString contentLine = contentType.empty() ? AnsiString() : AnsiString("Content-Type: ") + AnsiString(contentType);
  const auto transfer = [&] {
    // Every run starts from the beginning, wherever the caller left the stream: after a redirect
    // or a failed attempt it is partly or fully read, while the size announced below is that of
    // the whole stream.
    data->SetPosition(0);
    answer_.Clear();
    LMemoryStream block(8192);
    // libcurl gets only the addresses of these sinks, so they must outlive Perform, and each run
    // has to set them anew.
    HttpTransferSink reader{data, &transferError_};
    HttpTransferSink body{&answer_, &transferError_};
    HttpTransferSink head{&block, &transferError_};
    curl_slist* headers = nullptr;
    // The first step that fails skips the rest, Perform included, but the cleanup below still
    // runs. The size is given so that libcurl can announce the length instead of sending the body
    // in chunks.
    const bool ok =
        ResetRequest() && CheckCode(curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str()), u"CURLOPT_URL") &&
        CheckCode(curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &http_client::ReadFromStream), u"CURLOPT_READFUNCTION") &&
        CheckCode(curl_easy_setopt(handle_, CURLOPT_UPLOAD, 1L), u"CURLOPT_UPLOAD") && SetRequestHeaders(headers, contentLine) &&
        CheckCode(curl_easy_setopt(handle_, CURLOPT_READDATA, &reader), u"CURLOPT_READDATA") &&
        CheckCode(curl_easy_setopt(handle_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data->GetSize())), u"CURLOPT_INFILESIZE_LARGE") &&
        CheckCode(curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &http_client::WriteToStream), u"CURLOPT_WRITEFUNCTION") &&
        CheckCode(curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body), u"CURLOPT_WRITEDATA") && CaptureHeaders(head) && Perform();
    // libcurl uses the header list by reference, so it is freed only after Perform. This also has
    // to come before RethrowTransferError, as a throw would otherwise leak the list.
    curl_slist_free_all(headers);
    ParseHeaders(&block, &responseHeaders_);
    RethrowTransferError();
    return ok;
  };
  const int64_t start = http_client::NowMs();
  const bool ok = Retry([&] {
    // Retry goes by status_ and not by the returned false, so the 500 set in the handler is what
    // allows another attempt. The other retried verbs have no such handler: an exception from
    // their transfer ends the retries and reaches the caller.
    try {
      return Attempt(u"LHttpClient::PutStream1", false, transfer, [&] { return url_; });
    } catch (const std::exception& e) {
      // A failing data stream fails this attempt only; the retry rule decides on the next.
      status_ = 500;
      // The throw has bypassed the ReportError call in Attempt, so the failure is logged here.
      LogException(e, __FILE__, __LINE__);
      return false;
    }
  });
  LogIfSlow(start, kPutSlowMs, u"LHttpClient::PutStream");
  return ok;
}

// The whole file is loaded before the upload starts, so its size is the memory cost, and repeated
// attempts send the same loaded copy.
bool LHttpClient::Put(const WideString& path, const WideString& contentType) {
  LMemoryStream data(8192);
  data.LoadFromFile(path);
  return PutStream(&data, contentType);
}

// The form decides the shape of the request: if it is not empty, it joins the URL as the query and
// the body travels as a multipart file; if it is empty, the body is posted raw. An empty result
// can be a failure or an empty answer, and status_ tells which.
AnsiString LHttpClient::PostAttempt(const WideString& form, LMemoryStream* body) {
  const AnsiString query = form.ToUtf8();
  const auto transfer = [&] {
    answer_.Clear();
    LMemoryStream block(8192);
    HttpTransferSink sink{&answer_, &transferError_};
    HttpTransferSink head{&block, &transferError_};
    curl_slist* headers = nullptr;
    // Declared out here because the handle refers to the mime data until Perform returns; it is
    // released when the lambda ends, also by an exception.
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    bool ok = ResetRequest() && CheckCode(curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, ""), u"CURLOPT_ACCEPT_ENCODING") &&
              CheckCode(curl_easy_setopt(handle_, CURLOPT_URL, http_client::AppendQuery(url_, query).c_str()), u"CURLOPT_URL");
    if (ok && !query.empty()) {
      mime.reset(curl_mime_init(handle_));
      curl_mimepart* part = curl_mime_addpart(mime.get());
      ok = CheckCode(curl_mime_name(part, "file"), u"curl_mime_name") &&
           CheckCode(curl_mime_data(part, reinterpret_cast<const char*>(body->Memory()), body->GetSize()), u"curl_mime_data") &&
           CheckCode(curl_mime_filename(part, "1.txt"), u"curl_mime_filename") &&
           CheckCode(curl_mime_type(part, "text/plain"), u"curl_mime_type") &&
           CheckCode(curl_easy_setopt(handle_, CURLOPT_MIMEPOST, mime.get()), u"CURLOPT_MIMEPOST");
    } else if (ok) {
      // The body is not copied: the caller's stream lives through the transfer.
      const char* memory = body->GetSize() ? reinterpret_cast<const char*>(body->Memory()) : "";
      // With the size set, the body may hold zero bytes; otherwise libcurl would measure it with
      // strlen.
      ok = CheckCode(curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->GetSize())), u"CURLOPT_POSTFIELDSIZE") &&
           CheckCode(curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, memory), u"CURLOPT_POSTFIELDS");
    }
    ok = ok && CheckCode(curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &http_client::WriteToStream), u"CURLOPT_WRITEFUNCTION") &&
         CheckCode(curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &sink), u"CURLOPT_WRITEDATA") && SetRequestHeaders(headers) &&
         CaptureHeaders(head) && Perform();
    curl_slist_free_all(headers);
    ParseHeaders(&block, &responseHeaders_);
    RethrowTransferError();
    return ok;
  };
  if (!Attempt(u"LHttpClient::PutStream1", false, transfer, [&] { return http_client::AppendQuery(url_, query); })) return AnsiString();
  return Bytes(answer_);
}

AnsiString LHttpClient::PostStream(const WideString& form, LMemoryStream* body) {
  if (!handle_) return AnsiString();
  const int64_t start = http_client::NowMs();
  AnsiString answer = PostAttempt(form, body);
  if (status_ >= 500) return AnsiString();
  LogIfSlow(start, kPostSlowMs, u"LHttpClient::PostStream");
  return answer;
}

AnsiString LHttpClient::PostAnsi(const AnsiString& body) {
  LMemoryStream stream(8192);
  stream.Write(body);
  return PostStream(WideString(), &stream);
}

// The body may reach the server more than once, so it suits requests that can be repeated. The
// stream needs no rewinding between attempts, since PostAttempt passes its memory and size and
// does not read from its position.
AnsiString LHttpClient::PostAnsiRetried(const AnsiString& body) {
  if (!handle_) return AnsiString();
  LMemoryStream stream(8192);
  stream.Write(body);
  AnsiString answer;
  const bool ok = Retry([&] {
    answer = PostAttempt(WideString(), &stream);
    // Stricter than Attempt, which accepts anything below 400 but 301 and 302: a 304 passes there,
    // yet gives an empty result here and is not retried.
    return status_ >= 200 && status_ < 300;
  });
  return ok ? answer : AnsiString();
}

WideString LHttpClient::Post(const WideString& body) {
  const AnsiString answer = PostAnsi(body.ToUtf8());
  WideString text;
  text.AssignUtf8(answer.data(), answer.Length());
  return text;
}

// libcurl reads the file from disk during the transfer, so it is not held in memory as in Put. The
// mime data is built again for each run, which starts the file from its beginning.
AnsiString LHttpClient::PostFile(const WideString& form, const AnsiString& path) {
  if (!handle_) return AnsiString();
  const AnsiString query = form.ToUtf8();
  const std::string osPath = ToOsPath(WideString(path));
  const auto transfer = [&] {
    answer_.Clear();
    HttpTransferSink sink{&answer_, &transferError_};
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(handle_));
    curl_mimepart* part = curl_mime_addpart(mime.get());
    const bool ok = ResetRequest() &&
                    CheckCode(curl_easy_setopt(handle_, CURLOPT_URL, http_client::AppendQuery(url_, query, true).c_str()), u"CURLOPT_URL") &&
                    CheckCode(curl_mime_name(part, "file"), u"curl_mime_name") &&
                    CheckCode(curl_mime_filedata(part, osPath.c_str()), u"curl_mime_filedata") &&
                    CheckCode(curl_easy_setopt(handle_, CURLOPT_MIMEPOST, mime.get()), u"CURLOPT_MIMEPOST") &&
                    CheckCode(curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &http_client::WriteToStream), u"CURLOPT_WRITEFUNCTION") &&
                    CheckCode(curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &sink), u"CURLOPT_WRITEDATA") && Perform();
    RethrowTransferError();
    return ok;
  };
  const int64_t start = http_client::NowMs();
  const bool ok = Retry([&] {
    return Attempt(u"LHttpClient::PostFile1", false, transfer, [&] { return http_client::AppendQuery(url_, query, true); });
  });
  if (!ok) return AnsiString();
  LogIfSlow(start, kPostSlowMs, u"LHttpClient::PostFile");
  return Bytes(answer_);
}

bool LHttpClient::HeadTransfer(HeaderMap* headers) {
  LMemoryStream block(8192);
  HttpTransferSink head{&block, &transferError_};
  curl_slist* list = nullptr;
  const bool ok = ResetRequest() && CheckCode(curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str()), u"CURLOPT_URL") &&
                  SetRequestHeaders(list) && CheckCode(curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L), u"CURLOPT_NOBODY") &&
                  CaptureHeaders(head) && Perform();
  curl_slist_free_all(list);
  if (headers) ParseHeaders(&block, headers);
  RethrowTransferError();
  return ok;
}

// quiet404 silences only the report: a 404 still returns false, and Retry does not repeat it
// because it is below 500.
bool LHttpClient::HeadAttempt(HeaderMap* headers, bool quiet404) {
  return Attempt(u"LHttpClient::Head1", quiet404, [&] { return HeadTransfer(headers); }, [&] { return url_; });
}

bool LHttpClient::Head() {
  if (!handle_) return false;
  HeaderMap discarded;
  const int64_t start = http_client::NowMs();
  const bool ok = Retry([&] { return HeadAttempt(&discarded, true); });
  LogIfSlow(start, kHeadSlowMs, u"LHttpClient::Head");
  return ok;
}

bool LHttpClient::Head(HeaderMap* headers) {
  if (!handle_) return false;
  const int64_t start = http_client::NowMs();
  const bool ok = Retry([&] { return HeadAttempt(headers, false); });
  LogIfSlow(start, kHeadSlowMs, u"LHttpClient::Head");
  return ok;
}

// Going around Attempt and Retry means one try, no redirect followed and no error report from
// Attempt.
bool LHttpClient::Ping() {
  if (!handle_) return false;
  const int64_t start = http_client::NowMs();
  // Any complete answer will do; its headers are not read.
  const bool ok = HeadTransfer(nullptr);
  if (ok) LogIfSlow(start, kPingSlowMs, u"LHttpClient::Ping");
  return ok;
}

WideString LHttpClient::Delete(const WideString& params) {
  if (!handle_) return WideString();
  const AnsiString query(params);
  // Evaluated at each call, so once Attempt has moved url_ to a redirect's target, the next
  // transfer and the report use the new address.
  const auto requestUrl = [&] { return url_ + "?" + query; };
  const auto transfer = [&] {
    answer_.Clear();
    HttpTransferSink sink{&answer_, &transferError_};
    curl_slist* list = nullptr;
    // CURLOPT_CUSTOMREQUEST changes only the method word; libcurl otherwise handles the request as
    // a GET and so still receives an answer body.
    const bool ok = ResetRequest() && CheckCode(curl_easy_setopt(handle_, CURLOPT_URL, requestUrl().c_str()), u"CURLOPT_URL") &&
                    CheckCode(curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, "DELETE"), u"CURLOPT_CUSTOMREQUEST") &&
                    SetRequestHeaders(list) &&
                    CheckCode(curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &http_client::WriteToStream), u"CURLOPT_WRITEFUNCTION") &&
                    CheckCode(curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &sink), u"CURLOPT_WRITEDATA") && Perform();
    curl_slist_free_all(list);
    RethrowTransferError();
    return ok;
  };
  const int64_t start = http_client::NowMs();
  if (!Retry([&] { return Attempt(u"LHttpClient::Delete1", false, transfer, requestUrl); })) return WideString();
  LogIfSlow(start, kDeleteSlowMs, u"LHttpClient::Delete");
  return Utf8Text(answer_);
}

// Gives access to bodies that the verbs do not return, such as the answer to a PutStream or the
// text sent along with a 404. GET bodies go to the caller's stream and do not appear here.
AnsiString LHttpClient::LastAnswer() { return Bytes(answer_); }
