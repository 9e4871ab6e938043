/*
 * Converts tagged variant values from one numeric type to another. OleChangeType first has
 * NumericValue reduce the source to one double, then range-checks that double for the target type
 * and stores it in the matching field. Whatever cannot be converted ends in an LOleException
 * carrying the error code, so a caller gets either a complete result or an exception.
 */
#include "SysUtils/OleVariant.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "SysUtils/Format.h"

namespace {

AnsiString CodeText(int32_t code) {
  AnsiString text;
  text.Format("Variant conversion failed with error 0x%08X", static_cast<uint32_t>(code));
  return text;
}

[[noreturn]] void Refuse(int32_t code) { throw LOleException(code); }

// The numeric value of a variant for the conversion, or a refusal.
double NumericValue(const OleVariant& v) {
  switch (v.vt) {
    case VT_EMPTY: return 0;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_INT: return v.intVal;
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    // Integers beyond 2^53 may be rounded here, since a double cannot hold all of them.
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_UI8: return static_cast<double>(v.ullVal);
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;
    case VT_BOOL: return v.boolVal;
    // The stored integer counts ten-thousandths: 12345 stands for 1.2345.
    case VT_CY: return static_cast<double>(v.cyInt64) / 10000.0;
    case VT_DECIMAL: {
      const double value = static_cast<double>(v.ullVal) / std::pow(10.0, v.DecimalScale());
      return v.DecimalNegative() ? -value : value;
    }
    case VT_BSTR: {
      // The whole text must be a number, surrounding blanks allowed.
      const AnsiString text(v.bstrVal);
      const char* begin = text.c_str();
      while (*begin == ' ' || *begin == '\t') ++begin;
      char* end = nullptr;
      const double value = std::strtod(begin, &end);
      // No character was consumed, so text that is empty or blank is refused, whereas VT_EMPTY
      // converts to 0.
      if (end == begin) Refuse(DISP_E_TYPEMISMATCH);
      while (*end == ' ' || *end == '\t') ++end;
      // The finite test turns away "inf" and "nan", which strtod accepts, and numbers such as
      // "1e999" that overflow to infinity.
      if (*end != '\0' || !std::isfinite(value)) Refuse(DISP_E_TYPEMISMATCH);
      return value;
    }
    case VT_NULL:
    case VT_ERROR:
    case VT_DISPATCH:
    case VT_UNKNOWN: Refuse(DISP_E_TYPEMISMATCH);
    default: Refuse(DISP_E_BADVARTYPE);
  }
}

// Rounded half to even, as OLE rounds to integers, and range-checked.
int64_t RoundedInRange(double value, double lo, double hi) {
  const double r = std::nearbyint(value);
  // The range is tested after rounding: for VT_I2, 32767.4 passes as 32767, while 32767.5 becomes
  // 32768 and is refused. Written as a negation so that NaN is refused too; casting it to an
  // integer would be undefined.
  if (!(r >= lo && r <= hi)) Refuse(DISP_E_OVERFLOW);
  return static_cast<int64_t>(r);
}

}  // namespace

LOleException::LOleException(int32_t code) : std::runtime_error(CodeText(code)), code_(code) {}

void OleVariant::Clear() {
  vt = VT_EMPTY;
  reserved[0] = reserved[1] = reserved[2] = 0;
  llVal = 0;
  bstrVal.clear();
}

void OleVariant::SetDecimal(uint8_t scale, bool negative, uint32_t hi32, uint64_t lo64) {
  // Drops any string or number left from an earlier use of this variant.
  Clear();
  vt = VT_DECIMAL;
  // The scale sits in the low byte and the sign in bit 15: scale 2 and negative gives 0x8002.
  reserved[0] = static_cast<uint16_t>(scale | (negative ? 0x8000 : 0));
  reserved[1] = static_cast<uint16_t>(hi32 & 0xFFFF);
  reserved[2] = static_cast<uint16_t>(hi32 >> 16);
  ullVal = lo64;
}

OleVariant OleChangeType(const OleVariant& source, uint16_t target) {
  // Read before the target is examined, so a bad source is reported with its own code even if the
  // target is unsupported as well.
  const double value = NumericValue(source);
  OleVariant out;
  out.vt = target;
  switch (target) {
    case VT_I2: out.iVal = static_cast<int16_t>(RoundedInRange(value, INT16_MIN, INT16_MAX)); break;
    case VT_UI2: out.uiVal = static_cast<uint16_t>(RoundedInRange(value, 0, UINT16_MAX)); break;
    case VT_I4: out.lVal = static_cast<int32_t>(RoundedInRange(value, INT32_MIN, INT32_MAX)); break;
    case VT_INT: out.intVal = static_cast<int32_t>(RoundedInRange(value, INT32_MIN, INT32_MAX)); break;
    case VT_UINT: out.uintVal = static_cast<uint32_t>(RoundedInRange(value, 0, UINT32_MAX)); break;
    case VT_R4:
      if (std::fabs(value) > FLT_MAX) Refuse(DISP_E_OVERFLOW);
      out.fltVal = static_cast<float>(value);
      break;
    case VT_R8: out.dblVal = value; break;
    default: Refuse(DISP_E_BADVARTYPE);
  }
  return out;
}
