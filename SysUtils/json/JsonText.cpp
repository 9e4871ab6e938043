// Conversions and number forms used by LJSON.
#include "JsonText.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "SysUtils/Utf8Codec.h"

namespace json_text {

std::string AnsiToUtf8(const char* text) {
  if (!text) return std::string();
  const size_t length = std::strlen(text);
  bool ascii = true;
  // The scan ends at the first byte of 0x80 or above, so pure ASCII skips the code-page
  // conversion.
  for (size_t i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  if (ascii) return std::string(text, length);
  AnsiString utf8;
  utf8.AssignUtf8FromCodePage(text, static_cast<int32_t>(length), 0);
  return utf8;
}

WideString Utf8ToWide(const char* text) { return text ? Utf8ToWide(text, std::strlen(text)) : WideString(); }

WideString Utf8ToWide(const char* text, size_t length) {
  WideString out;
  if (text) utf8::AppendDecoded(std::string_view(text, length), out);
  return out;
}

int64_t TruncToInt64(double value) {
  // Not-a-number fails both range tests below and would reach the cast, where the result is
  // undefined.
  if (value != value) return 0;
  // The literal rounds up to 2^63, one past the largest int64_t, so equality has to saturate as
  // well.
  if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

WideString FixedSix(double value) {
  // The largest double has 309 digits before the point; with sign, point and six decimals that
  // makes 317 characters, so 400 hold any value.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  return Utf8ToWide(buf, static_cast<size_t>(r.ptr - buf));
}

}  // namespace json_text
