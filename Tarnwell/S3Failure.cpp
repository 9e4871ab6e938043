#include "S3Failure.h"

#include <curl/curl.h>

#include "S3Xml.h"

namespace tarnwell {

namespace {

const char* TransportKind(int code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
      return "TLS";
    case CURLE_OPERATION_TIMEDOUT:
      return "time-out";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "host name not resolved";
    case CURLE_COULDNT_CONNECT:
      return "connection refused";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return "connection broken";
    case CURLE_WRITE_ERROR:
      return "local write";
    default:
      return "network";
  }
}

const char* StatusKind(long status, const std::string& code) {
  if (code == "NoSuchBucket") return "missing bucket";
  if (code == "NoSuchKey") return "missing object";
  if (status == 403) return "access refused (keys, clock or bucket policy)";
  if (status == 404) return "missing object or bucket";
  if (status == 429 || code == "SlowDown") return "store busy";
  if (status >= 500) return "store unavailable";
  return "refused";
}

}  // namespace

std::string FailureReason(const Response& response) {
  if (!response.transportError.empty()) return std::string(TransportKind(response.curlCode)) + ": " + response.transportError;
  const std::string code = XmlFirst(response.body, "Code");
  std::string text = std::string(StatusKind(response.status, code)) + ": HTTP " + std::to_string(response.status);
  if (!code.empty()) text += " " + code;
  const std::string message = XmlFirst(response.body, "Message");
  if (!message.empty()) text += " (" + message.substr(0, 200) + ")";
  return text;
}

bool PermanentRefusal(const Response& response) {
  if (!response.transportError.empty())
    return response.curlCode == CURLE_PEER_FAILED_VERIFICATION || response.curlCode == CURLE_SSL_CACERT_BADFILE ||
           response.curlCode == CURLE_SSL_CERTPROBLEM;
  return response.status == 401 || response.status == 403 || XmlFirst(response.body, "Code") == "NoSuchBucket";
}

}  // namespace tarnwell
