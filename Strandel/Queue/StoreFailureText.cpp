#include "Strandel/StoreFailureText.h"

namespace {

constexpr char16_t kKeysRefusedText[] = u"存储拒绝了账户，请检查密钥：";
constexpr char16_t kClockRefusedText[] = u"存储拒绝了请求，请检查电脑时间：";
constexpr char16_t kCertificateRefusedText[] = u"存储的证书不受信任：";

bool StartsWith(const WideString& text, const char16_t* lead) { return text.find(lead) == 0; }

}  // namespace

WideString StoreFailureKind(const AnsiString& clientText, const WideString& objectName, size_t maxChars) {
  WideString why;
  why.AssignUtf8(clientText.data(), static_cast<int32_t>(clientText.size()));
  // "<operation> <object name>: " goes; an object name may itself hold ": ".
  const size_t named = objectName.empty() ? WideString::npos : why.find(objectName);
  if (named != WideString::npos) {
    const size_t after = why.find(u": ", named + objectName.size());
    if (after != WideString::npos) why = why.substr(after + 2);
  }
  const size_t details = why.find(u": ");
  if (details != WideString::npos) why = why.substr(0, details);
  if (why.size() > maxChars) why = why.substr(0, maxChars) + u"...";
  return why;
}

WideString StoreRefusalText(const WideString& kind) {
  if (StartsWith(kind, u"clock wrong")) return kClockRefusedText + kind;
  if (StartsWith(kind, u"TLS")) return kCertificateRefusedText + kind;
  return kKeysRefusedText + kind;
}
