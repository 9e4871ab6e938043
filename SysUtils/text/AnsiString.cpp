/*
 * Builds AnsiString values from numbers, UTF-16 text and text in other encodings, and compares C
 * strings. UTF-16 is the hub: a change of encoding decodes into a temporary WideString and encodes
 * from there. Construction from wide text yields GB18030, while UTF-8 and the system code page
 * have their own Assign methods.
 */
#include <cstdio>

#include "SysUtils/CodePage.h"
#include "SysUtils/Strings.h"

namespace {

template <class... T>
std::string PrintToStack(const char* fmt, T... values) {
  // Enough for the integer constructors: the longest 64-bit text, "-9223372036854775808", has 20
  // characters.
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, fmt, values...);
  return std::string(buf, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1) : 0);
}

// The wide C string up to its first NUL; null counts as empty.
std::u16string_view CView(const char16_t* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

}  // namespace

// Bytes compare as unsigned, so those from 0x80 up sort after ASCII. The result is the difference
// at the first mismatch: "a" against "ab" gives 0 - 98 = -98. Both pointers must be non-null.
int CompareCString(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x == *y) {
    ++x;
    ++y;
  }
  return static_cast<int>(*x) - static_cast<int>(*y);
}

AnsiString::AnsiString(const WideString& text) : AnsiString(text.c_str()) {}

AnsiString::AnsiString(const char16_t* text) {
  std::u16string_view view = CView(text);
  if (!view.empty()) codepage::Encode(codepage::kGB18030, view, *this);
}

AnsiString::AnsiString(int value) : std::string(PrintToStack("%i", value)) {}
AnsiString::AnsiString(unsigned int value) : std::string(PrintToStack("%u", value)) {}
AnsiString::AnsiString(long value) : std::string(PrintToStack("%ld", value)) {}
AnsiString::AnsiString(unsigned long value) : std::string(PrintToStack("%lu", value)) {}
AnsiString::AnsiString(long long value) : std::string(PrintToStack("%lld", value)) {}
AnsiString::AnsiString(unsigned long long value) : std::string(PrintToStack("%llu", value)) {}
AnsiString::AnsiString(short value) : std::string(PrintToStack("%hd", value)) {}
AnsiString::AnsiString(unsigned short value) : std::string(PrintToStack("%hu", value)) {}
AnsiString::AnsiString(double value) {
  // "%f" of a huge value can run to 300+ digits: measure first.
  int n = std::snprintf(nullptr, 0, "%f", value);
  if (n <= 0) return;
  resize(static_cast<size_t>(n));
  // The size passed includes the terminator, which lands on the string's own closing NUL.
  std::snprintf(data(), static_cast<size_t>(n) + 1, "%f", value);
}

void AnsiString::AssignUtf8(const char16_t* text) { codepage::Encode(codepage::kUtf8, CView(text), *this); }

void AnsiString::AssignAnsi(const char16_t* text) { codepage::Encode(codepage::kSystemAnsi, CView(text), *this); }

void AnsiString::AssignAnsiFromUtf8(const char* utf8) {
  WideString wide;
  wide.AssignUtf8(utf8, -1);
  AssignAnsi(wide.c_str());
}

void AnsiString::AssignUtf8FromCodePage(const char* text, int32_t length, uint32_t codePage) {
  WideString wide;
  wide.AssignFromCodePage(text, length, codePage);
  AssignUtf8(wide.c_str());
}

// The result is complete before assign runs, so an argument may view this string's old text.
AnsiString& AnsiString::VFormat(std::string_view fmt, std::span<const format::Arg> args) {
  assign(format::FormatNarrow(fmt, args));
  return *this;
}
