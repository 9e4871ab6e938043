// Numbers parsed from arbitrary text (as settings, JSON members and device files give them) by
// every parser of both string classes, and code-page conversions of the same bytes: no parser may
// crash or recurse with the input, and a GB18030 round trip of decoded text must be stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SysUtils/CodePage.h"
#include "SysUtils/Strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const AnsiString narrow(bytes.data(), bytes.size());
  WideString wide;
  wide.AssignUtf8(bytes.data(), static_cast<int32_t>(bytes.size()));
  (void)narrow.ToInt();
  (void)narrow.ToUInt();
  const double d = narrow.ToDouble();
  (void)wide.ToInt();
  (void)wide.ToUInt();
  (void)wide.ToInt64();
  (void)wide.ToUInt64();
  (void)wide.ToDouble();
  (void)WideString::FloatToStr(d, static_cast<int32_t>(size % 8));

  for (const uint32_t codePage : {codepage::kGB18030, codepage::kGB2312}) {
    const std::u16string decoded = codepage::Decode(codePage, bytes);
    const std::string encoded = codepage::Encode(codePage, decoded);
    // Decoded text that holds no substitute re-encodes to a text that decodes to itself.
    if (codePage == codepage::kGB18030 && decoded.find(u'\uFFFD') == std::u16string::npos &&
        codepage::Decode(codePage, encoded) != decoded)
      std::abort();
  }
  return 0;
}
