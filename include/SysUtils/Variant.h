// LVariant: the system's tagged value. It holds an integer, a floating-point number, a currency
// amount, a date, a text or one of a few structured payloads (the extended kinds), and converts
// it on demand to numbers or to narrow or wide text. Integer widths follow the 32-bit platform:
// "long" values are 32-bit.
#pragma once

#include <cstdint>

#include "SysUtils/DateTime.h"
#include "SysUtils/OleVariant.h"
#include "SysUtils/Point3F.h"
#include "SysUtils/Rect.h"
#include "SysUtils/StringTriple.h"
#include "SysUtils/Strings.h"

// Extended kinds; meaningful only while variant.vt is VT_VARIANT.
inline constexpr uint16_t LVARIANT_EXT_NONE = 0;
inline constexpr uint16_t LVARIANT_EXT_BLOCK1 = 0x8001;   // payload in block16
inline constexpr uint16_t LVARIANT_EXT_BLOCK2 = 0x8002;   // payload in block16
inline constexpr uint16_t LVARIANT_EXT_BLOCK3 = 0x8003;   // payload in block16
inline constexpr uint16_t LVARIANT_EXT_TEXTS = 0x8004;    // payload in texts
inline constexpr uint16_t LVARIANT_EXT_POINT = 0x8005;    // payload in point
inline constexpr uint16_t LVARIANT_EXT_RECT = 0x8006;     // payload in rect

class LVariant {
 public:
  OleVariant variant;
  uint64_t block16[2] = {0, 0};
  LRect rect;
  LPoint3F point;
  LStringTriple texts;
  uint16_t extKind = LVARIANT_EXT_NONE;
  WideString wideCache;

  LVariant() = default;                   // VT_EMPTY
  LVariant(double value);                 // VT_R8
  LVariant(float value);                  // VT_R4
  LVariant(int32_t value);                // VT_I4
  LVariant(int16_t value);                // VT_I2
  LVariant(uint16_t value);               // VT_UI2
  LVariant(uint32_t value);               // VT_UINT
  LVariant(bool value);                   // VT_BOOL, true stored as VARIANT_TRUE
  LVariant(const LDateTime& value);       // VT_DATE
  LVariant(const WideString& text);       // VT_BSTR, up to the first NUL
  LVariant(const char16_t* text);         // VT_BSTR
  LVariant(const AnsiString& text);       // VT_BSTR of the GB18030 text
  LVariant(const char* text);             // VT_BSTR of the GB18030 text
  // Copies the value and, for an extended kind, that kind's payload only.
  LVariant(const LVariant& other);
  // Copies the value and every payload field, whatever the kind.
  LVariant& operator=(const LVariant& other);
  ~LVariant() = default;

  // Numeric conversions; see the implementation for the rules by type. Conversions of types
  // without a direct rule (EMPTY, DATE, ERROR, ...) go through OleChangeType and may throw
  // LOleException.
  uint16_t ToWord() const;
  int16_t ToShort() const;
  int32_t ToInt() const;
  int32_t ToLong() const;
  uint32_t ToUInt() const;
  float ToFloat() const;
  double ToDouble() const;

  AnsiString ToAnsiString() const;
  WideString ToWideString() const;

  // False for the extended kinds 0x8001-0x8005; otherwise true for VT_EMPTY and for an empty text.
  bool IsEmpty() const;
};
