#include "OSSRequest.h"

#include <curl/curl.h>

#include <ctime>

#include "OSSSigner.h"
#include "WebService/ObjClient.h"
#include "SysUtils/RequestPacing.h"
#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlElement.h"

namespace {

AnsiString Url(const OSSAccount& account, const AnsiString& utf8Key, const AnsiString& subresource, bool inQuery) {
  AnsiString url = "https://" + account.bucket + "." + account.host + "/" + oss_sign::EncodeKeyPath(utf8Key);
  if (inQuery && !subresource.empty()) url += "?" + subresource;
  return url;
}

}  // namespace

LOSSRequest::LOSSRequest(LHttpClient& http, const OSSAccount& account, const AnsiString& verb, const AnsiString& utf8Key,
                         const AnsiString& subresource, const AnsiString& contentType, bool inQuery)
    : http_(http) {
  http_.Retarget(Url(account, utf8Key, subresource, inQuery));
  // Every worker's requests of one kind to the bucket share one pace while the store says it is busy.
  http_.Pace(&LRequestPacing::Of(std::string(verb + " " + account.bucket + "." + account.host)));
  const AnsiString date = oss_sign::HttpDate(std::time(nullptr));
  AnsiString resource = "/" + account.bucket + "/" + utf8Key;
  if (!subresource.empty()) resource += "?" + subresource;
  const AnsiString signature =
      oss_sign::Signature(account.accessSecret, oss_sign::StringToSign(verb, "", contentType, date, {}, resource));
  http_.InsertAdditionalHeader(u"Date", WideString(date));
  http_.InsertAdditionalHeader(u"Authorization", WideString("OSS " + account.accessKey + ":" + signature));
  if (!contentType.empty()) http_.InsertAdditionalHeader(u"Content-Type", WideString(contentType));
  // Bodies go out at once: waiting for an interim "100 Continue" costs a round trip per part.
  http_.InsertAdditionalHeader(u"Expect", u"");
}

OSSServiceError LOSSRequest::ServiceError(const AnsiString& body) {
  OSSServiceError error;
  LXmlDocument document;
  const LXmlElement* root = nullptr;
  if (!body.empty() && document.LoadFromText(body.c_str())) root = oss_xml::Child(&document, "Error");
  if (root) {
    error.code = oss_xml::Text(root, "Code");
    error.message = oss_xml::Text(root, "Message");
    error.requestId = oss_xml::Text(root, "RequestId");
    // A bucket addressed through another region's endpoint is told where it is: the region the
    // clinic has to set.
    const AnsiString endpoint = oss_xml::Text(root, "Endpoint");
    if (!endpoint.empty()) error.message += " (endpoint " + endpoint + ")";
  } else if (http_.CurlCode() != CURLE_OK) {
    // No answer came (a time-out, a broken connection): libcurl's reason, not a status the
    // service never sent.
    error.code = "curl " + AnsiString(http_.CurlCode());
    error.message = AnsiString(curl_easy_strerror(static_cast<CURLcode>(http_.CurlCode())));
    // The list reads the kind before the first ": " (as of every store's failure text).
    if (LHttpClient::IsCertificateRefusal(http_.CurlCode())) error.message = "TLS: " + error.message;
  } else {
    error.code = AnsiString(http_.StateCode());
    // The HTTP client's own text is in the system's code page; every store's failure text that
    // reaches the list is UTF-8.
    error.message = WideString(http_.ErrorStr()).ToUtf8();
  }
  if (error.requestId.empty()) error.requestId = AnsiString(http_.GetResponseHeader(u"x-oss-request-id"));
  return error;
}

int32_t LOSSRequest::ErrorClass(const OSSServiceError& error) const {
  const int32_t curl = http_.CurlCode();
  if (LHttpClient::IsCertificateRefusal(curl)) return kObjErrorRefused;
  if (curl != CURLE_OK) return kObjErrorService;
  const int32_t status = http_.StateCode();
  if (error.code == "NoSuchBucket") return kObjErrorRefused;
  // Any 4xx turns the same request down again (the keys, the clock, the endpoint, an argument),
  // except a time-out, a busy store, and what concerns one object or upload (the caller starts the
  // upload over, or the object is not there).
  for (const char* code : {"NoSuchKey", "NoSuchUpload", "InvalidPart", "InvalidPartOrder", "EntityTooSmall", "RequestTimeout"})
    if (error.code == code) return kObjErrorService;
  return status >= 400 && status < 500 && status != 404 && status != 408 && status != 429 ? kObjErrorRefused
                                                                                        : kObjErrorService;
}
