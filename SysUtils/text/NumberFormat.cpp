// Display forms of numbers: digit grouping with "," and fixed decimals.
#include <cmath>
#include <cstdio>
#include <string>

#include "SysUtils/Strings.h"

WideString& WideString::FormatThousands(const WideString& digits) {
  const size_t length = digits.size();
  if (length < 4) return *this = digits;
  const size_t n = length - (digits[0] == u'-' ? 1 : 0);
  size_t groups = n / 3;
  if (n % 3 == 0 && groups > 0) --groups;
  if (groups == 0) return *this = digits;
  std::u16string out(length + groups, u' ');
  size_t src = length;
  size_t dst = out.size();
  while (groups > 0) {
    for (int k = 0; k < 3; ++k) out[--dst] = digits[--src];
    out[--dst] = u',';
    --groups;
  }
  while (src > 0) out[--dst] = digits[--src];
  assign(std::move(out));
  return *this;
}

WideString& WideString::FormatThousands(uint32_t value) { return FormatThousands(WideString(static_cast<unsigned int>(value))); }
WideString& WideString::FormatThousands(int32_t value) { return FormatThousands(WideString(static_cast<int>(value))); }
WideString& WideString::FormatThousands(uint64_t value) { return FormatThousands(WideString(static_cast<unsigned long long>(value))); }

WideString WideString::FloatToStr(double value, int32_t decimals) {
  // No integer part to group: the C runtime's own text ("inf", "-inf", "nan").
  if (std::isinf(value)) return WideString(value < 0 ? u"-inf" : u"inf");
  if (std::isnan(value)) return WideString(u"nan");
  if (decimals < 0) decimals = 0;
  const double whole = std::trunc(value);
  const double fraction = value - whole;
  // The rounded fraction with its sign, such as 0.4, 1.0, -0.4 or -1.0.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(std::min(decimals, 340)), fraction);
  const std::string F(buf);
  const size_t dot = F.find('.');
  const int carry = std::atoi(F.substr(0, dot).c_str());
  // The integer part stays a double: beyond 2^53 it has no fraction (so no carry) and its digits
  // are printed exactly, where a 64-bit integer would overflow from about 9.2e18 on.
  const double integer = whole + carry;
  WideString text;
  if (integer == 0) {
    text = WideString(value < 0 ? u"-0" : u"0");
  } else {
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", integer);
    text.FormatThousands(WideString(digits));
  }
  if (dot != std::string::npos) text += WideString(F.substr(dot).c_str());
  return text;
}
