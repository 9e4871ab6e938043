// The redaction every logged or recorded web answer goes through, on arbitrary text: it never
// fails, and a secret member seeded into a parsed document never survives it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "OVGeneral/Redaction.h"
#include "QuietLogSink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  static bool installed = (SetLogSink(&sink), true);
  (void)installed;

  WideString text;
  text.AssignUtf8(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  (void)RedactedJsonText(text);
  (void)RedactedUrl(text);

  LJSON document;
  if (document.Load(text) && (document.Type() & 0xFF) == kJsonObject) {
    document["password"].SetString(WideString(u"SEEDED-SECRET-0"));
    LJSON redacted;
    if (!redacted.Load(RedactedJson(document)) || redacted.Get("password").GetString() == u"SEEDED-SECRET-0")
      __builtin_trap();
  }
  return 0;
}
