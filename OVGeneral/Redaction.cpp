/*
 * Masks passwords, keys, tokens and signatures in JSON and URLs before they are logged or
 * recorded. Redact walks a document and changes it in place, so the public functions hand it a
 * copy or freshly parsed text and return the result as a string.
 */
#include "OVGeneral/Redaction.h"

#include "WebService/HttpClient.h"

namespace {

// Compared with lower-cased names, so entries here must be lower case.
constexpr const char16_t* kSecretNames[] = {u"password", u"pwd",       u"passwd", u"accesskey",    u"accesssecret",
                                            u"signature", u"token", u"ossaccesskey", u"ossaccesssecret"};
constexpr char16_t kMask[] = u"***";

void Redact(LJSON& node, int depth) {
  if (depth > 64) return;
  const int32_t type = node.Type() & 0xFF;
  if (type != kJsonObject && type != kJsonArray) return;
  if (type == kJsonObject) {
    // In a configname/configvalue pair the secret's name is itself a value, which the check of
    // member names below cannot see.
    const WideString configName = node.Get("configname").GetString().LowerCase();
    if (configName == u"ossaccesskey" || configName == u"ossaccesssecret") node["configvalue"].SetString(WideString(kMask));
  }
  for (LJSON* child = &node.First(); !child->IsEnd(); child = &child->Next()) {
    // Masked whatever its type, so a whole object under such a name becomes one ***.
    if (type == kJsonObject && IsSecretMemberName(child->Name())) {
      child->SetString(WideString(kMask));
      continue;
    }
    const int32_t childType = child->Type() & 0xFF;
    if (childType == kJsonString) {
      // A member holding JSON text ("data") is redacted inside.
      const WideString text = child->GetString();
      if (!text.empty() && (text.front() == u'{' || text.front() == u'[')) {
        LJSON inner;
        if (inner.Load(text)) {
          Redact(inner, depth + 1);
          child->SetString(inner.ToString());
        }
      }
    } else {
      Redact(*child, depth + 1);
    }
  }
}

}  // namespace

bool IsSecretMemberName(const WideString& name) {
  const WideString lower = name.LowerCase();
  for (const char16_t* secret : kSecretNames)
    if (lower == secret) return true;
  return false;
}

WideString RedactedJson(const LJSON& document) {
  LJSON copy;
  // The caller may still send or save its document, which has to keep the real values.
  copy = document;
  Redact(copy, 0);
  return copy.ToString();
}

WideString RedactedJsonText(const WideString& text) {
  LJSON document;
  if (text.empty()) return text;
  // Text that does not parse cannot be searched for secrets, so only its length is shown, as in
  // "<17 characters, not JSON>".
  if (!document.Load(text)) return u"<" + WideString(static_cast<int>(text.size())) + u" characters, not JSON>";
  Redact(document, 0);
  return document.ToString();
}

WideString RedactedUrl(const WideString& url) { return WideString(LHttpClient::MaskUrlForLog(AnsiString(url))); }
