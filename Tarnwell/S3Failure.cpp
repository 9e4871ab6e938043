#include "S3Failure.h"

#include <curl/curl.h>

#include <set>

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

// S3 refuses with these codes whatever status carries them (400, 301, 403): the same request with
// the same account, clock or region is refused again.
bool RefusalCode(const std::string& code) {
  static const std::set<std::string> codes = {
      "AccessDenied", "AccountProblem", "AllAccessDisabled", "InvalidAccessKeyId", "SignatureDoesNotMatch",
      "ExpiredToken", "InvalidToken", "TokenRefreshRequired", "RequestTimeTooSkewed", "AuthorizationHeaderMalformed",
      "PermanentRedirect", "InvalidBucketName", "NoSuchBucket", "InvalidSecurity"};
  return codes.count(code) != 0;
}

// The region a wrong-region answer points to: the header S3 sends with it, or the body's member.
std::string PointedRegion(const Response& response) {
  std::string region = response.Header("x-amz-bucket-region");
  if (region.empty()) region = XmlFirst(response.body, "Region");
  return region;
}

std::string Kind(const Response& response, const std::string& code) {
  if (code == "NoSuchBucket") return "missing bucket";
  if (code == "InvalidBucketName") return "invalid bucket name";
  if (code == "RequestTimeout" || response.status == 408) return "time-out";
  if (code == "NoSuchKey") return "missing object";
  if (code == "RequestTimeTooSkewed") return "clock wrong (this computer's time differs from the store's)";
  if (code == "ExpiredToken" || code == "InvalidToken" || code == "TokenRefreshRequired")
    return "session token expired or invalid";
  if (code == "InvalidAccessKeyId" || code == "SignatureDoesNotMatch") return "keys refused";
  if (code == "PermanentRedirect" || code == "AuthorizationHeaderMalformed" || response.status == 301) {
    const std::string region = PointedRegion(response);
    return region.empty() ? "wrong region" : "wrong region (the bucket is in " + region + ")";
  }
  if (response.status == 403) return "access refused (keys, clock or bucket policy)";
  if (response.status == 404) return "missing object or bucket";
  if (response.status == 429 || code == "SlowDown") return "store busy";
  if (response.status >= 500) return "store unavailable";
  return "request refused";
}

// Failures of one object or upload, not of the account: the caller starts the upload over, or the
// object is simply not there.
bool ObjectCode(const std::string& code) {
  static const std::set<std::string> codes = {"NoSuchKey", "NoSuchUpload", "InvalidPart", "InvalidPartOrder",
                                              "EntityTooSmall", "RequestTimeout"};
  return codes.count(code) != 0;
}

}  // namespace

std::string FailureReason(const Response& response) {
  if (response.notJoined) return response.transportError;
  if (!response.transportError.empty()) return std::string(TransportKind(response.curlCode)) + ": " + response.transportError;
  const std::string code = XmlFirst(response.body, "Code");
  std::string text = Kind(response, code) + ": HTTP " + std::to_string(response.status);
  if (!code.empty()) text += " " + code;
  const std::string message = XmlFirst(response.body, "Message");
  if (!message.empty()) text += " (" + message.substr(0, 200) + ")";
  return text;
}

bool PermanentRefusal(const Response& response) {
  if (!response.transportError.empty())
    return response.curlCode == CURLE_PEER_FAILED_VERIFICATION || response.curlCode == CURLE_SSL_CACERT_BADFILE ||
           response.curlCode == CURLE_SSL_CERTPROBLEM;
  const std::string code = XmlFirst(response.body, "Code");
  if (RefusalCode(code)) return true;
  if (response.status == 301) return true;
  // Any other 4xx turns the same request down again (an argument, a header, a setting of the
  // account or the bucket), except a time-out, a busy store, and what concerns one object or
  // upload. A HEAD answer has no body: its status is all it says.
  return response.status >= 400 && response.status < 500 && response.status != 404 && response.status != 408 &&
         response.status != 429 && !ObjectCode(code);
}

}  // namespace tarnwell
