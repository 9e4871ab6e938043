#include "Strandel/StoreFailureText.h"

namespace {

constexpr char16_t kKeysRefusedText[] = u"存储拒绝了账户，请检查密钥：";
constexpr char16_t kClockRefusedText[] = u"存储拒绝了请求，请检查电脑时间：";
constexpr char16_t kCertificateRefusedText[] = u"存储的证书不受信任：";
constexpr char16_t kRegionRefusedText[] = u"存储拒绝了请求，请检查存储区域：";
constexpr char16_t kBucketRefusedText[] = u"存储拒绝了请求，请检查存储桶：";
constexpr char16_t kRequestRefusedText[] = u"存储拒绝了请求：";

// The kinds, as both store clients name them (the OSS client's by its code below).
constexpr char16_t kKeysKind[] = u"keys refused";
constexpr char16_t kClockKind[] = u"clock wrong (this computer's time differs from the store's)";
constexpr char16_t kTokenKind[] = u"session token expired or invalid";
constexpr char16_t kAccessKind[] = u"access refused (keys, clock or bucket policy)";
constexpr char16_t kRegionKind[] = u"wrong region";
constexpr char16_t kBucketKind[] = u"missing bucket";
constexpr char16_t kBucketNameKind[] = u"invalid bucket name";
constexpr char16_t kRequestKind[] = u"request refused";
constexpr char16_t kOssCode[] = u",code:";
// The OSS client's note of the endpoint a bucket of another region is addressed through.
constexpr char16_t kOssEndpoint[] = u" (endpoint ";

bool StartsWith(const WideString& text, const char16_t* lead) { return text.find(lead) == 0; }

WideString Decoded(const AnsiString& clientText) {
  WideString text;
  text.AssignUtf8(clientText.data(), static_cast<int32_t>(clientText.size()));
  return text;
}

// The text after "<operation> <object name>: " (an object name may itself hold ": ").
WideString AfterObjectName(const WideString& text, const WideString& objectName) {
  const size_t named = objectName.empty() ? WideString::npos : text.find(objectName);
  if (named == WideString::npos) return text;
  const size_t after = text.find(u": ", named + objectName.size());
  return after == WideString::npos ? text : WideString(text.substr(after + 2));
}

WideString Cut(const WideString& text, size_t maxChars) {
  return text.size() > maxChars ? WideString(text.substr(0, maxChars) + u"...") : text;
}

// The kind an OSS error code (and its message, for the endpoint of another region) stands for.
WideString OssKind(const WideString& code, const WideString& message) {
  if (code == u"InvalidAccessKeyId" || code == u"SignatureDoesNotMatch") return kKeysKind;
  if (code == u"RequestTimeTooSkewed") return kClockKind;
  if (code == u"SecurityTokenExpired" || code == u"InvalidSecurityToken") return kTokenKind;
  if (code == u"NoSuchBucket") return kBucketKind;
  if (code == u"InvalidBucketName") return kBucketNameKind;
  // OSS answers a bucket addressed through another region's endpoint with AccessDenied and says so.
  if (message.find(u"endpoint") != WideString::npos) return kRegionKind;
  if (code == u"AccessDenied") return kAccessKind;
  return kRequestKind;
}

}  // namespace

WideString StoreFailureKind(const AnsiString& clientText, const WideString& objectName, size_t maxChars) {
  const WideString text = Decoded(clientText);
  // The OSS client's "<message>,code:<code>": the message is cut, never the code.
  const size_t oss = text.rfind(kOssCode);
  if (oss != WideString::npos && text.find(u": ") == WideString::npos) {
    const WideString code = text.substr(oss);
    const size_t room = maxChars > code.size() ? maxChars - code.size() : 0;
    return Cut(text.substr(0, oss), room) + code;
  }
  WideString why = AfterObjectName(text, objectName);
  const size_t details = why.find(u": ");
  if (details != WideString::npos) why = why.substr(0, details);
  return Cut(why, maxChars);
}

WideString StoreRefusalCause(const AnsiString& clientText, const WideString& objectName, size_t maxChars) {
  const WideString text = Decoded(clientText);
  const size_t oss = text.rfind(kOssCode);
  if (oss != WideString::npos) {
    const WideString code = text.substr(oss + std::char_traits<char16_t>::length(kOssCode));
    const WideString message = text.substr(0, oss);
    // A failure of the line carries libcurl's code ("curl 60") and its own kind ("TLS: ...").
    if (StartsWith(message, u"TLS")) return u"TLS";
    WideString kind = OssKind(code, message);
    // The region's endpoint the store names is what the clinic has to set: never cut.
    const size_t endpoint = message.rfind(kOssEndpoint);
    if (kind == kRegionKind && endpoint != WideString::npos && message.back() == u')') {
      const size_t start = endpoint + std::char_traits<char16_t>::length(kOssEndpoint);
      return kind + u" (the bucket is in " + WideString(message.substr(start, message.size() - 1 - start)) + u"): " + code;
    }
    return Cut(kind, maxChars) + u": " + code;
  }
  WideString cause = AfterObjectName(text, objectName);
  const size_t details = cause.find(u": ");
  if (details == WideString::npos) return Cut(cause, maxChars);
  const WideString kind = cause.substr(0, details);
  // A failure of the line ("TLS: <libcurl's words>") is named by its kind alone.
  WideString rest = cause.substr(details + 2);
  if (!StartsWith(rest, u"HTTP ")) return Cut(kind, maxChars);
  const size_t message = rest.find(u" (");
  if (message != WideString::npos) rest = rest.substr(0, message);
  return Cut(kind, maxChars) + u": " + rest;
}

WideString StoreRefusalText(const WideString& cause) {
  if (StartsWith(cause, u"clock wrong")) return kClockRefusedText + cause;
  if (StartsWith(cause, u"TLS")) return kCertificateRefusedText + cause;
  if (StartsWith(cause, kRegionKind)) return kRegionRefusedText + cause;
  if (StartsWith(cause, kBucketKind) || StartsWith(cause, kBucketNameKind) ||
      StartsWith(cause, u"missing object or bucket"))
    return kBucketRefusedText + cause;
  if (StartsWith(cause, kKeysKind) || StartsWith(cause, kTokenKind) || StartsWith(cause, kAccessKind))
    return kKeysRefusedText + cause;
  return kRequestRefusedText + cause;
}
