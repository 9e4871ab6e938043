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
constexpr char16_t kObjectOrBucketKind[] = u"missing object or bucket";
constexpr char16_t kObjectKind[] = u"missing object";
constexpr char16_t kRequestKind[] = u"request refused";
constexpr char16_t kBusyKind[] = u"store busy";
constexpr char16_t kUnavailableKind[] = u"store unavailable";
constexpr char16_t kTimeOutKind[] = u"time-out";
constexpr char16_t kUnresolvedKind[] = u"host name not resolved";
constexpr char16_t kUnreachableKind[] = u"connection refused";
constexpr char16_t kBrokenKind[] = u"connection broken";
constexpr char16_t kLocalWriteKind[] = u"local write";
constexpr char16_t kNetworkKind[] = u"network";
constexpr char16_t kPartsKind[] = u"upload in parts refused";
constexpr char16_t kOssCode[] = u",code:";
// The OSS client's note of the endpoint a bucket of another region is addressed through.
constexpr char16_t kOssEndpoint[] = u" (endpoint ";
// The region a wrong-region kind names, as the S3 client and this file write it.
constexpr char16_t kBucketIsIn[] = u" (the bucket is in ";

// What the row says of each kind: the rows are Chinese.
constexpr struct {
  const char16_t* kind;
  const char16_t* text;
} kKindTexts[] = {
    {kKeysKind, u"密钥被拒绝"},
    {kClockKind, u"电脑时间与存储的时间不符"},
    {kTokenKind, u"会话令牌已过期或无效"},
    {kAccessKind, u"访问被拒绝（密钥、电脑时间或存储桶策略）"},
    {kRegionKind, u"存储区域错误"},
    {kBucketKind, u"存储桶不存在"},
    {kBucketNameKind, u"存储桶名称无效"},
    {kObjectOrBucketKind, u"对象或存储桶不存在"},
    {kObjectKind, u"对象不存在"},
    {kRequestKind, u"请求被拒绝"},
    {kBusyKind, u"存储繁忙"},
    {kUnavailableKind, u"存储暂不可用"},
    {kTimeOutKind, u"存储应答超时"},
    {kUnresolvedKind, u"无法解析存储地址"},
    {kUnreachableKind, u"无法连接存储"},
    {kBrokenKind, u"与存储的连接中断"},
    {kLocalWriteKind, u"本地写入失败"},
    {kNetworkKind, u"网络错误"},
    {kPartsKind, u"分段上传被拒绝"},
};

bool StartsWith(const WideString& text, const char16_t* lead) { return text.find(lead) == 0; }

// The row's words for a kind as a client names it (a wrong region with the region it names); a
// kind no client names (a store's own words) stays as it is.
WideString InRowLanguage(const WideString& kind) {
  for (const auto& known : kKindTexts) {
    if (kind == known.kind) return known.text;
    const WideString region = WideString(known.kind) + kBucketIsIn;
    if (known.kind == kRegionKind && StartsWith(kind, region.c_str()) && kind.back() == u')')
      return WideString(known.text) + u"（存储桶位于 " + WideString(kind.substr(region.size(), kind.size() - 1 - region.size())) +
             u"）";
  }
  return kind;
}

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

// The number a code is (an HTTP status, libcurl's code), 0 when it is a word.
int32_t Number(const WideString& code) {
  if (code.empty() || code.size() > 6) return 0;
  int32_t value = 0;
  for (const char16_t c : code) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// The kind of a line's failure the OSS client names by libcurl's code ("curl 7"), as the S3
// client names the same codes.
const char16_t* CurlKind(int32_t curl) {
  switch (curl) {
    case 5:
    case 6:
      return kUnresolvedKind;
    case 7:
      return kUnreachableKind;
    case 28:
      return kTimeOutKind;
    case 18:
    case 52:
    case 55:
    case 56:
      return kBrokenKind;
    case 23:
      return kLocalWriteKind;
    default:
      return kNetworkKind;
  }
}

// The kind an OSS error code (and its message, for the endpoint of another region) stands for: a
// service code, an HTTP status where no error document came, or libcurl's code.
WideString OssKind(const WideString& code, const WideString& message) {
  if (StartsWith(code, u"curl ")) return CurlKind(Number(code.substr(5)));
  if (code == u"InvalidAccessKeyId" || code == u"SignatureDoesNotMatch") return kKeysKind;
  if (code == u"RequestTimeTooSkewed") return kClockKind;
  if (code == u"SecurityTokenExpired" || code == u"InvalidSecurityToken") return kTokenKind;
  if (code == u"NoSuchBucket") return kBucketKind;
  if (code == u"InvalidBucketName") return kBucketNameKind;
  // OSS answers a bucket addressed through another region's endpoint with AccessDenied and says so.
  if (message.find(u"endpoint") != WideString::npos) return kRegionKind;
  if (code == u"AccessDenied" || code == u"403") return kAccessKind;
  if (code == u"NoSuchKey") return kObjectKind;
  if (code == u"404") return kObjectOrBucketKind;
  if (code == u"RequestTimeout" || code == u"408") return kTimeOutKind;
  if (code == u"SlowDown" || code == u"TooManyRequests" || code == u"429") return kBusyKind;
  if (code == u"InternalError" || code == u"ServiceUnavailable" || Number(code) >= 500) return kUnavailableKind;
  for (const char16_t* parts : {u"NoSuchUpload", u"InvalidPart", u"InvalidPartOrder", u"EntityTooSmall"})
    if (code == parts) return kPartsKind;
  return kRequestKind;
}

// The OSS client's "<message>,code:<code>" (and no "<kind>: "): where ",code:" starts, npos for
// another text.
size_t OssCodeAt(const WideString& text) {
  const size_t oss = text.rfind(kOssCode);
  return oss != WideString::npos && text.find(u": ") == WideString::npos ? oss : WideString::npos;
}

WideString OssCodeOf(const WideString& text, size_t oss) {
  return text.substr(oss + std::char_traits<char16_t>::length(kOssCode));
}

// The kind as the client names it: the kind an OSS code stands for, or the S3 client's "<kind>"
// (the whole text when it has none).
WideString ClientKind(const WideString& text, const WideString& objectName) {
  const size_t oss = OssCodeAt(text);
  if (oss != WideString::npos) return OssKind(OssCodeOf(text, oss), text.substr(0, oss));
  WideString why = AfterObjectName(text, objectName);
  const size_t details = why.find(u": ");
  if (details != WideString::npos) why = why.substr(0, details);
  return why;
}

}  // namespace

WideString StoreFailureKind(const AnsiString& clientText, const WideString& objectName, size_t maxChars) {
  const WideString text = Decoded(clientText);
  // The OSS client's "<message>,code:<code>": the kind its code stands for, cut, never the code.
  const size_t oss = OssCodeAt(text);
  if (oss != WideString::npos) {
    const WideString code = OssCodeOf(text, oss);
    const size_t room = maxChars > code.size() + 2 ? maxChars - code.size() - 2 : 0;
    return Cut(InRowLanguage(ClientKind(text, objectName)), room) + u": " + code;
  }
  return Cut(InRowLanguage(ClientKind(text, objectName)), maxChars);
}

bool StoreOutage(const AnsiString& clientText, const WideString& objectName) {
  const WideString kind = ClientKind(Decoded(clientText), objectName);
  for (const char16_t* outage : {kBusyKind, kUnavailableKind, kTimeOutKind, kUnresolvedKind, kUnreachableKind, kBrokenKind, kNetworkKind})
    if (kind == outage) return true;
  return false;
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
      return InRowLanguage(kind + kBucketIsIn + WideString(message.substr(start, message.size() - 1 - start)) + u")") +
             u": " + code;
    }
    return Cut(InRowLanguage(kind), maxChars) + u": " + code;
  }
  WideString cause = AfterObjectName(text, objectName);
  const size_t details = cause.find(u": ");
  if (details == WideString::npos) return Cut(InRowLanguage(cause), maxChars);
  const WideString kind = cause.substr(0, details);
  // A failure of the line ("TLS: <libcurl's words>") is named by its kind alone.
  WideString rest = cause.substr(details + 2);
  if (!StartsWith(rest, u"HTTP ")) return Cut(InRowLanguage(kind), maxChars);
  const size_t message = rest.find(u" (");
  if (message != WideString::npos) rest = rest.substr(0, message);
  return Cut(InRowLanguage(kind), maxChars) + u": " + rest;
}

WideString StoreRefusalText(const WideString& cause) {
  const auto is = [&cause](const char16_t* kind) { return StartsWith(cause, InRowLanguage(kind).c_str()); };
  if (is(kClockKind)) return kClockRefusedText + cause;
  if (StartsWith(cause, u"TLS")) return kCertificateRefusedText + cause;
  if (is(kRegionKind)) return kRegionRefusedText + cause;
  if (is(kBucketKind) || is(kBucketNameKind) || is(kObjectOrBucketKind)) return kBucketRefusedText + cause;
  if (is(kKeysKind) || is(kTokenKind) || is(kAccessKind)) return kKeysRefusedText + cause;
  return kRequestRefusedText + cause;
}
