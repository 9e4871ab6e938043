// Number parsing of both string classes. Texts come from configuration, JSON and device files;
// nothing here reports an error: a text that does not start with a number gives 0, and values
// out of range saturate at the limits of the result type (as the C runtime's conversions do).
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "SysUtils/Strings.h"

namespace {

enum class Target { Int32, UInt32, Int64, UInt64, Double };

// The ASCII image of a text up to its first NUL; other characters become a byte that stops
// every C runtime conversion.
template <class S>
std::string AsciiImage(const S& text, bool dropCommas) {
  std::string out;
  for (auto c : text) {
    if (c == 0) break;
    if (dropCommas && c == ',') continue;
    const auto unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<decltype(c)>>(c));
    out.push_back(unit < 0x80 ? static_cast<char>(unit) : '\x01');
  }
  return out;
}

int64_t ClampToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// A double converted to an integer target by truncation toward zero, as the bits of the result:
// saturating at the target's limits (the unsigned 32-bit result keeps the low 32 bits of the
// truncated 64-bit value). The saturation happens in the integer domain: a limit such as
// INT64_MAX has no exact double and would not survive a round trip through one.
uint64_t TruncatedBits(double v, Target target) {
  switch (target) {
    case Target::Int32: return static_cast<uint64_t>(std::clamp<int64_t>(ClampToInt64(v), INT32_MIN, INT32_MAX));
    case Target::UInt32: return static_cast<uint32_t>(ClampToInt64(v));
    case Target::Int64: return static_cast<uint64_t>(ClampToInt64(v));
    case Target::UInt64:
      if (std::isnan(v) || v <= 0) return 0;
      return v >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(v);
    case Target::Double: break;
  }
  return 0;
}

struct Parsed {
  bool isDouble = false;  // value in d (ToDouble)
  double d = 0;
  uint64_t bits = 0;  // integer targets: the value's two's-complement bits
};

// The parts of one text seen by the parsers: the text itself (for the C runtime conversions)
// and its upper-cased copy (for the marker searches), made once per call.
template <class S>
struct Source {
  using C = typename S::value_type;
  const S& text;
  const S upper;
  bool dropCommas;  // of the class's ToDouble, used for every inner double
  explicit Source(const S& t, bool commas) : text(t), upper(t.UpperCase()), dropCommas(commas) {}
};

// First index of c (and, when next is not 0, of the pair c next) in upper[begin, end); npos when
// absent. Searches never look beyond end, so each part of the text is scanned once.
template <class S>
size_t FindIn(const Source<S>& src, size_t begin, size_t end, char c, char next) {
  for (size_t i = begin; i < end; ++i)
    if (src.upper[i] == static_cast<typename Source<S>::C>(c) && (next == 0 || (i + 1 < end && src.upper[i + 1] == static_cast<typename Source<S>::C>(next))))
      return i;
  return S::npos;
}

template <class S>
double StrtodOf(const Source<S>& src, size_t begin, size_t end, bool dropCommas) {
  return std::strtod(AsciiImage(src.text.substr(begin, end - begin), dropCommas).c_str(), nullptr);
}

// ToDouble of text[begin, end) when it holds neither "E+" nor "E-": the percent form or the C
// runtime's conversion.
template <class S>
double PlainDouble(const Source<S>& src, size_t begin, size_t end) {
  const size_t pct = FindIn(src, begin, end, '%', 0);
  if (pct != S::npos) return StrtodOf(src, begin, pct, src.dropCommas) * 0.01;
  return StrtodOf(src, begin, end, src.dropCommas);
}

// Start of every occurrence of the two-character marker in text[begin, end), left to right,
// each search resuming after the previous marker.
template <class S>
std::vector<size_t> Markers(const Source<S>& src, size_t begin, size_t end, char sign) {
  std::vector<size_t> at;
  for (size_t p = FindIn(src, begin, end, 'E', sign); p != S::npos; p = FindIn(src, p + 2, end, 'E', sign)) at.push_back(p);
  return at;
}

// ToDouble of text[begin, end) when it holds no "E+": "a E- b E- c" is a * 10^-(b * 10^-c),
// the mantissa left of the first marker and the exponent the whole rest. Evaluated from the
// right in one pass, so the work is linear in the text whatever the number of markers.
template <class S>
double WithoutPlusExponent(const Source<S>& src, size_t begin, size_t end) {
  const std::vector<size_t> minus = Markers(src, begin, end, '-');
  if (minus.empty()) return PlainDouble(src, begin, end);
  double value = PlainDouble(src, minus.back() + 2, end);
  for (size_t k = minus.size(); k-- > 0;) {
    const size_t from = k == 0 ? begin : minus[k - 1] + 2;
    value = PlainDouble(src, from, minus[k]) * std::pow(10.0, -value);
  }
  return value;
}

// Mantissa and exponent of the exponent form, or false when the text has no "E+" and no "E-".
// "E+" is looked for first; the mantissa (left of the first marker) and the exponent (the whole
// rest) are each what ToDouble of that text gives.
template <class S>
bool ExponentForm(const Source<S>& src, double& value) {
  const size_t end = src.text.size();
  const std::vector<size_t> plus = Markers(src, 0, end, '+');
  if (plus.empty()) {
    if (Markers(src, 0, end, '-').empty()) return false;
    value = WithoutPlusExponent(src, 0, end);
    return true;
  }
  value = WithoutPlusExponent(src, plus.back() + 2, end);
  for (size_t k = plus.size(); k-- > 0;) {
    const size_t from = k == 0 ? 0 : plus[k - 1] + 2;
    value = WithoutPlusExponent(src, from, plus[k]) * std::pow(10.0, value);
  }
  return true;
}

template <class S>
Parsed Parse(const S& text, Target target, bool dropCommas, bool doubleDropsCommas) {
  Parsed r;
  const Source<S> src(text, doubleDropsCommas);
  using C = typename S::value_type;
  const C hex[] = {'0', 'X', 0};
  double exponentValue = 0;
  if (ExponentForm(src, exponentValue)) {
    if (target == Target::Double) {
      r.isDouble = true;
      r.d = exponentValue;
    } else {
      r.bits = TruncatedBits(exponentValue, target);
    }
    return r;
  }
  if (target == Target::Double) {
    r.isDouble = true;
    r.d = PlainDouble(src, 0, text.size());
    return r;
  }
  if (src.upper.compare(0, 2, hex) == 0) {
    uint64_t value = 0;
    for (size_t i = 2; i < src.upper.size(); ++i) {
      const C c = src.upper[i];
      const unsigned digit = (c >= '0' && c <= '9') ? unsigned(c - '0') : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10) : 0;
      value = value * 16 + digit;  // high digits overflow out
    }
    r.bits = value;
    return r;
  }
  const std::string ascii = AsciiImage(text, dropCommas);
  switch (target) {
    case Target::Int32: {
      const long long v = std::strtoll(ascii.c_str(), nullptr, 10);
      r.bits = static_cast<uint64_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
      break;
    }
    case Target::UInt32:
    case Target::Int64: r.bits = static_cast<uint64_t>(std::strtoll(ascii.c_str(), nullptr, 10)); break;
    case Target::UInt64: r.bits = std::strtoull(ascii.c_str(), nullptr, 0); break;
    case Target::Double: break;
  }
  return r;
}

template <class T>
T Result(const Parsed& p) {
  return static_cast<T>(p.bits);
}

}  // namespace

// WideString::ToDouble drops commas, AnsiString::ToDouble does not; the inner doubles of the
// exponent form follow the class's ToDouble.
int32_t WideString::ToInt() const { return Result<int32_t>(Parse<WideString>(*this, Target::Int32, true, true)); }
uint32_t WideString::ToUInt() const { return Result<uint32_t>(Parse<WideString>(*this, Target::UInt32, false, true)); }
int64_t WideString::ToInt64() const { return Result<int64_t>(Parse<WideString>(*this, Target::Int64, true, true)); }
uint64_t WideString::ToUInt64() const { return Result<uint64_t>(Parse<WideString>(*this, Target::UInt64, false, true)); }
double WideString::ToDouble() const { return Parse<WideString>(*this, Target::Double, true, true).d; }

int32_t AnsiString::ToInt() const { return Result<int32_t>(Parse<AnsiString>(*this, Target::Int32, false, false)); }
uint32_t AnsiString::ToUInt() const { return Result<uint32_t>(Parse<AnsiString>(*this, Target::UInt32, false, false)); }
double AnsiString::ToDouble() const { return Parse<AnsiString>(*this, Target::Double, false, false).d; }
