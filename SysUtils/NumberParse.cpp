// Number parsing of both string classes. Texts come from configuration, JSON and device files;
// nothing here reports an error: a text that does not start with a number gives 0, and values
// out of range saturate at the limits of the result type (as the C runtime's conversions do).
#include <cmath>
#include <cstdlib>
#include <limits>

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

// A double converted to the target by truncation toward zero (saturating; the unsigned 32-bit
// result keeps the low 32 bits of the truncated value).
double Truncated(double v, Target target) {
  switch (target) {
    case Target::Int32: {
      const int64_t t = ClampToInt64(v);
      return static_cast<double>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
    }
    case Target::UInt32: return static_cast<double>(static_cast<uint32_t>(ClampToInt64(v)));
    case Target::Int64: return static_cast<double>(ClampToInt64(v));
    case Target::UInt64:
      if (std::isnan(v) || v <= 0) return 0;
      return v >= 18446744073709551615.0 ? 18446744073709551615.0 : std::trunc(v);
    case Target::Double: return v;
  }
  return 0;
}

struct Parsed {
  bool isDouble = false;  // value in d (exponent and percent forms)
  double d = 0;
  uint64_t bits = 0;  // integer forms: the value's two's-complement bits
};

template <class S>
Parsed Parse(const S& text, Target target, bool dropCommas, double (*toDouble)(const S&)) {
  Parsed r;
  const S upper = text.UpperCase();
  using C = typename S::value_type;
  const C ePlus[] = {'E', '+', 0}, eMinus[] = {'E', '-', 0}, percent[] = {'%', 0}, hex[] = {'0', 'X', 0};
  size_t at = upper.find(ePlus);
  bool negativeExponent = false;
  if (at == S::npos) {
    at = upper.find(eMinus);
    negativeExponent = at != S::npos;
  }
  if (at != S::npos) {
    const double mantissa = toDouble(S(text.substr(0, at)));
    double exponent = toDouble(S(text.substr(at + 2)));
    if (negativeExponent) exponent = -exponent;
    r.isDouble = true;
    r.d = Truncated(mantissa * std::pow(10.0, exponent), target);
    return r;
  }
  if (target == Target::Double) {
    const size_t pct = upper.find(percent);
    if (pct != S::npos) {
      r.isDouble = true;
      r.d = toDouble(S(text.substr(0, pct))) * 0.01;
      return r;
    }
  } else if (upper.compare(0, 2, hex) == 0) {
    uint64_t value = 0;
    for (size_t i = 2; i < upper.size(); ++i) {
      const C c = upper[i];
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
    case Target::Double:
      r.isDouble = true;
      r.d = std::strtod(ascii.c_str(), nullptr);
      break;
  }
  return r;
}

double WideToDouble(const WideString& text) { return text.ToDouble(); }
double AnsiToDouble(const AnsiString& text) { return text.ToDouble(); }

template <class T>
T Result(const Parsed& p) {
  if (p.isDouble) {
    if constexpr (std::is_same_v<T, uint32_t>) return static_cast<uint32_t>(static_cast<int64_t>(p.d));
    else if constexpr (std::is_same_v<T, uint64_t>) return p.d >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(p.d);
    else return static_cast<T>(p.d);
  }
  return static_cast<T>(p.bits);
}

}  // namespace

int32_t WideString::ToInt() const { return Result<int32_t>(Parse<WideString>(*this, Target::Int32, true, WideToDouble)); }
uint32_t WideString::ToUInt() const { return Result<uint32_t>(Parse<WideString>(*this, Target::UInt32, false, WideToDouble)); }
int64_t WideString::ToInt64() const { return Result<int64_t>(Parse<WideString>(*this, Target::Int64, true, WideToDouble)); }
uint64_t WideString::ToUInt64() const { return Result<uint64_t>(Parse<WideString>(*this, Target::UInt64, false, WideToDouble)); }
double WideString::ToDouble() const { return Parse<WideString>(*this, Target::Double, true, WideToDouble).d; }

int32_t AnsiString::ToInt() const { return Result<int32_t>(Parse<AnsiString>(*this, Target::Int32, false, AnsiToDouble)); }
uint32_t AnsiString::ToUInt() const { return Result<uint32_t>(Parse<AnsiString>(*this, Target::UInt32, false, AnsiToDouble)); }
double AnsiString::ToDouble() const { return Parse<AnsiString>(*this, Target::Double, false, AnsiToDouble).d; }
