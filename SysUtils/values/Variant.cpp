// LVariant conversions. Integer targets take the low bits of the source integer (as a cast on
// the 32-bit platform does); floating and currency sources truncate toward zero; texts go through
// the string parsers; the remaining types go through the platform-style OleChangeType.
#include "SysUtils/Variant.h"

#include <cmath>
#include <optional>

namespace {

// A double truncated toward zero; out of range (and NaN) gives the x86 "integer indefinite"
// pattern instead of undefined behaviour.
int64_t Truncate(double value) {
  if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(value);
}

uint64_t PowerOfTen(unsigned n) {
  uint64_t p = 1;
  while (n--) p *= 10;
  return p;
}

// The low 64 bits of a decimal mantissa scaled down and truncated, without the sign.
uint64_t DecimalMagnitude(const OleVariant& v) {
  const unsigned scale = v.DecimalScale();
  return scale > 19 ? 0 : v.ullVal / PowerOfTen(scale);
}

// The same with the sign, as two's-complement bits.
int64_t DecimalTruncated(const OleVariant& v) {
  const uint64_t q = DecimalMagnitude(v);
  return static_cast<int64_t>(v.DecimalNegative() ? 0 - q : q);
}

double DecimalValue(const OleVariant& v) {
  const double value = static_cast<double>(v.ullVal) / std::pow(10.0, v.DecimalScale());
  return v.DecimalNegative() ? -value : value;
}

bool DecimalIsWhole(const OleVariant& v) {
  const unsigned scale = v.DecimalScale();
  if (scale == 0) return true;
  if (scale > 19) return v.ullVal == 0;
  return v.ullVal % PowerOfTen(scale) == 0;
}

// The source as integer bits for the integer targets, when its type has a direct rule.
std::optional<int64_t> IntegerBits(const LVariant& value) {
  const OleVariant& v = value.variant;
  switch (v.vt) {
    case VT_NULL: return 0;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_INT: return v.intVal;
    case VT_UINT: return v.uintVal;
    case VT_I8: return v.llVal;
    case VT_UI8: return static_cast<int64_t>(v.ullVal);
    case VT_BOOL: return v.boolVal;
    case VT_VARIANT: return v.lVal;
    case VT_R4: return Truncate(v.fltVal);
    case VT_R8: return Truncate(v.dblVal);
    case VT_CY: return v.cyInt64 / 10000;  // exact truncation of amount * 0.0001
    case VT_DECIMAL: return DecimalTruncated(v);
    case VT_BSTR: return value.ToWideString().ToInt();
    default: return std::nullopt;
  }
}

std::optional<double> DoubleValue(const LVariant& value) {
  const OleVariant& v = value.variant;
  switch (v.vt) {
    case VT_NULL: return 0.0;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_INT: return v.intVal;
    case VT_UINT: return v.uintVal;
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_UI8: return static_cast<double>(v.ullVal);
    case VT_BOOL: return v.boolVal != 0 ? 1.0 : 0.0;
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_CY: return static_cast<double>(v.cyInt64) / 10000.0;
    case VT_DECIMAL: return DecimalValue(v);
    case VT_BSTR: return value.ToWideString().ToDouble();
    default: return std::nullopt;
  }
}

// Decimal digits of a signed magnitude.
AnsiString SignedDigits(bool negative, uint64_t magnitude) {
  AnsiString text;
  text.Format("%s%llu", negative && magnitude != 0 ? "-" : "", static_cast<unsigned long long>(magnitude));
  return text;
}

// The text forms that narrow and wide text share, in narrow form; nullopt for the types whose
// forms differ.
std::optional<AnsiString> CommonText(const LVariant& value) {
  const OleVariant& v = value.variant;
  AnsiString text;
  switch (v.vt) {
    case VT_NULL: return text;
    case VT_I2: return text.Format("%hd", v.iVal);
    case VT_I4: return text.Format("%ld", v.lVal);
    case VT_CY: return text.Format("%.4f", static_cast<double>(v.cyInt64) / 10000.0);
    case VT_ERROR: return text.Format("Error Code:%ld", v.scode);
    case VT_BOOL: return AnsiString(v.boolVal != 0 ? "1" : "0");
    case VT_VARIANT: return text.Format("0x%X", v.ulVal);
    case VT_UI1: return text.Format("%u", v.bVal);
    case VT_UI4: return text.Format("%lu", v.ulVal);
    case VT_I8: return text.Format("%lld", static_cast<long long>(v.llVal));
    case VT_UI8: return text.Format("%llu", static_cast<unsigned long long>(v.ullVal));
    case VT_INT: return text.Format("%d", v.intVal);
    case VT_UINT: return text.Format("%u", v.uintVal);
    case VT_DECIMAL:
      if (!DecimalIsWhole(v)) return std::nullopt;
      return SignedDigits(v.DecimalNegative(), DecimalMagnitude(v));
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_I1:
    case VT_UI2: return std::nullopt;
    default: return text;  // EMPTY, DISPATCH, UNKNOWN, ...
  }
}

}  // namespace

LVariant::LVariant(double value) {
  variant.vt = VT_R8;
  variant.dblVal = value;
}

LVariant::LVariant(float value) {
  variant.vt = VT_R4;
  variant.fltVal = value;
}

LVariant::LVariant(int32_t value) {
  variant.vt = VT_I4;
  variant.lVal = value;
}

LVariant::LVariant(int16_t value) {
  variant.vt = VT_I2;
  variant.iVal = value;
}

LVariant::LVariant(uint16_t value) {
  variant.vt = VT_UI2;
  variant.uiVal = value;
}

LVariant::LVariant(uint32_t value) {
  variant.vt = VT_UINT;
  variant.uintVal = value;
}

LVariant::LVariant(bool value) {
  variant.vt = VT_BOOL;
  variant.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

LVariant::LVariant(const LDateTime& value) {
  variant.vt = VT_DATE;
  variant.date = value.Value();
}

LVariant::LVariant(const WideString& text) {
  variant.vt = VT_BSTR;
  variant.bstrVal = WideString(text.c_str());  // up to the first NUL
}

LVariant::LVariant(const char16_t* text) : LVariant(WideString(text)) {}

LVariant::LVariant(const AnsiString& text) : LVariant(WideString(text)) {}

LVariant::LVariant(const char* text) : LVariant(WideString(text)) {}

LVariant::LVariant(const LVariant& other) : variant(other.variant) {
  if (other.variant.vt != VT_VARIANT || other.extKind == LVARIANT_EXT_NONE) return;
  switch (other.extKind) {
    case LVARIANT_EXT_TEXTS: texts = other.texts; break;
    case LVARIANT_EXT_POINT: point = other.point; break;
    case LVARIANT_EXT_RECT: rect = other.rect; break;
    default:
      block16[0] = other.block16[0];
      block16[1] = other.block16[1];
      break;
  }
  extKind = other.extKind;
}

LVariant& LVariant::operator=(const LVariant& other) {
  if (this == &other) return *this;
  variant = other.variant;
  block16[0] = other.block16[0];
  block16[1] = other.block16[1];
  rect = other.rect;
  point = other.point;
  texts = other.texts;
  extKind = other.extKind;
  wideCache = other.wideCache;
  return *this;
}

uint16_t LVariant::ToWord() const {
  if (const auto bits = IntegerBits(*this)) return static_cast<uint16_t>(*bits);
  return OleChangeType(variant, VT_UI2).uiVal;
}

int16_t LVariant::ToShort() const {
  if (const auto bits = IntegerBits(*this)) return static_cast<int16_t>(*bits);
  return OleChangeType(variant, VT_I2).iVal;
}

int32_t LVariant::ToInt() const {
  if (const auto bits = IntegerBits(*this)) return static_cast<int32_t>(*bits);
  return OleChangeType(variant, VT_INT).intVal;
}

int32_t LVariant::ToLong() const {
  if (const auto bits = IntegerBits(*this)) return static_cast<int32_t>(*bits);
  return OleChangeType(variant, VT_I4).lVal;
}

uint32_t LVariant::ToUInt() const {
  if (const auto bits = IntegerBits(*this)) return static_cast<uint32_t>(*bits);
  return OleChangeType(variant, VT_UINT).uintVal;
}

float LVariant::ToFloat() const {
  if (const auto value = DoubleValue(*this)) return static_cast<float>(*value);
  return OleChangeType(variant, VT_R4).fltVal;
}

double LVariant::ToDouble() const {
  if (const auto value = DoubleValue(*this)) return *value;
  return OleChangeType(variant, VT_R8).dblVal;
}

AnsiString LVariant::ToAnsiString() const {
  if (auto text = CommonText(*this)) return *text;
  AnsiString text;
  switch (variant.vt) {
    case VT_R4: return text.Format("%f", static_cast<double>(variant.fltVal));
    case VT_R8: return text.Format("%f", variant.dblVal);
    case VT_DECIMAL: return text.Format("%f", DecimalValue(variant));
    case VT_DATE: return AnsiString(LDateTime(variant.date).ToString());
    case VT_BSTR: return AnsiString(variant.bstrVal);
    case VT_I1: return AnsiString(static_cast<char>(variant.cVal));
    case VT_UI2: return text.Format("%hu", variant.uiVal);
    default: return text;
  }
}

WideString LVariant::ToWideString() const {
  if (auto text = CommonText(*this)) return WideString(*text);
  WideString text;
  switch (variant.vt) {
    case VT_R4: return text.Format("%g", static_cast<double>(variant.fltVal));
    case VT_R8: return text.Format("%.32g", variant.dblVal);
    case VT_DECIMAL: return text.Format("%.32g", DecimalValue(variant));
    case VT_DATE: return LDateTime(variant.date).ToString();
    case VT_BSTR: return variant.bstrVal;
    case VT_I1: return WideString(static_cast<char16_t>(static_cast<uint8_t>(variant.cVal)));
    case VT_UI2: return text.Format("%u", variant.uiVal);
    default: return text;
  }
}

bool LVariant::IsEmpty() const {
  if (extKind >= LVARIANT_EXT_BLOCK1 && extKind <= LVARIANT_EXT_POINT) return false;
  if (variant.vt == VT_EMPTY) return true;
  if (variant.vt == VT_BSTR) return variant.bstrVal.empty();
  return false;
}
