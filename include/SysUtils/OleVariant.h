// Our own emulation of the OLE Automation VARIANT: a 16-bit type code, three reserved words and
// an 8-byte value, with the type codes and the conversion rules of OLE Automation where the
// system relies on them. A BSTR is held as a WideString, so it is freed with the value.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "SysUtils/Strings.h"

// Type codes.
inline constexpr uint16_t VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6,
                          VT_DATE = 7, VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11,
                          VT_VARIANT = 12, VT_UNKNOWN = 13, VT_DECIMAL = 14, VT_I1 = 16, VT_UI1 = 17,
                          VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23;
inline constexpr int16_t VARIANT_TRUE = -1, VARIANT_FALSE = 0;

// Error codes of refused conversions.
inline constexpr int32_t DISP_E_TYPEMISMATCH = static_cast<int32_t>(0x80020005u);
inline constexpr int32_t DISP_E_BADVARTYPE = static_cast<int32_t>(0x80020008u);
inline constexpr int32_t DISP_E_OVERFLOW = static_cast<int32_t>(0x8002000Au);

// A refused variant conversion, carrying its error code.
class LOleException : public std::runtime_error {
 public:
  explicit LOleException(int32_t code);
  int32_t Code() const { return code_; }

 private:
  int32_t code_;
};

struct OleVariant {
  uint16_t vt = VT_EMPTY;
  // VT_DECIMAL keeps its scale (low byte) and sign (high byte, 0x80 negative) in reserved[0] and
  // the high 32 bits of its 96-bit mantissa in reserved[1] (low half) and reserved[2].
  uint16_t reserved[3] = {0, 0, 0};
  union {
    int64_t llVal = 0;
    uint64_t ullVal;  // also the low 64 bits of a VT_DECIMAL mantissa
    int32_t lVal;
    uint32_t ulVal;
    int32_t intVal;
    uint32_t uintVal;
    int16_t iVal;
    uint16_t uiVal;
    int8_t cVal;
    uint8_t bVal;
    float fltVal;
    double dblVal;
    double date;
    int16_t boolVal;
    int32_t scode;
    int64_t cyInt64;  // currency: the amount times 10000
  };
  WideString bstrVal;  // the text of a VT_BSTR

  // Back to VT_EMPTY, freeing the text.
  void Clear();

  void SetDecimal(uint8_t scale, bool negative, uint32_t hi32, uint64_t lo64);
  uint8_t DecimalScale() const { return static_cast<uint8_t>(reserved[0] & 0xFF); }
  bool DecimalNegative() const { return (reserved[0] >> 8 & 0x80) != 0; }
};

// The platform's conversion of a variant to another simple type (VT_I2, VT_UI2, VT_I4, VT_INT,
// VT_UINT, VT_R4, VT_R8): EMPTY gives 0; DATE, CY, the integers, BOOL and the floating types
// convert by value (to integers rounded half to even, as OLE does); a BSTR is parsed as a
// number. Throws LOleException with DISP_E_TYPEMISMATCH (no number: NULL, ERROR, texts that are
// no number, ...), DISP_E_OVERFLOW (out of the target's range) or DISP_E_BADVARTYPE.
OleVariant OleChangeType(const OleVariant& source, uint16_t target);
