/*
 * Builds wide strings from narrow text, numbers and formatted output. Narrow text passes through
 * codepage::Decode, while numbers are printed by snprintf and widened character by character. The
 * assigning methods differ in what they leave behind when the input is refused or too long.
 */
#include <cstdio>
#include <cstring>

#include "SysUtils/CodePage.h"
#include "SysUtils/Strings.h"

namespace {

template <class... T>
std::u16string PrintToStack(const char* fmt, T... values) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, fmt, values...);
  // snprintf returns the length it wanted, not what it wrote, so the count is capped at 63; an
  // error gives an empty string.
  const size_t len = n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1) : 0;
  return std::u16string(buf, buf + len);
}

// Byte count of a narrow text given with an explicit length; -1 takes the terminator too.
std::string_view Counted(const char* text, int32_t length) {
  if (!text) return {};
  // Even an empty text yields one byte here, its NUL, so the view is not empty.
  if (length < 0) return std::string_view(text, std::strlen(text) + 1);
  return std::string_view(text, static_cast<size_t>(length));
}

}  // namespace

// Compares by code unit, so a prefix sorts first: "ab" against "a" gives 98 - 0 = 98. Neither
// pointer may be null.
int CompareCString(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int>(*a) - static_cast<int>(*b);
}

WideString::WideString(const char* text) {
  if (text && *text) codepage::Decode(codepage::kGB18030, std::string_view(text), *this);
}

// Passing c_str() means the text ends at its first NUL.
WideString::WideString(const AnsiString& text) : WideString(text.c_str()) {}

WideString::WideString(int value) : std::u16string(PrintToStack("%d", value)) {}
WideString::WideString(unsigned int value) : std::u16string(PrintToStack("%u", value)) {}
WideString::WideString(long value) : std::u16string(PrintToStack("%ld", value)) {}
WideString::WideString(unsigned long value) : std::u16string(PrintToStack("%lu", value)) {}
WideString::WideString(long long value) : std::u16string(PrintToStack("%lld", value)) {}
WideString::WideString(unsigned long long value) : std::u16string(PrintToStack("%llu", value)) {}
WideString::WideString(short value) : std::u16string(PrintToStack("%hd", value)) {}
WideString::WideString(float value) : std::u16string(PrintToStack("%g", static_cast<double>(value))) {}
WideString::WideString(double value) {
  // The first call only measures; the extra byte allocated below holds the terminator and is not
  // copied.
  int n = std::snprintf(nullptr, 0, "%.32g", value);
  if (n <= 0) return;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.32g", value);
  assign(text.begin(), text.begin() + n);
}

void WideString::AssignUtf8(const char* text, int32_t length) {
  codepage::Decode(codepage::kUtf8, Counted(text, length), *this);
  DropTrailingNul();
}

AnsiString WideString::ToUtf8() const {
  AnsiString out;
  codepage::Encode(codepage::kUtf8, *this, out);
  return out;
}

void WideString::AssignFromCodePage(const char* text, int32_t length, uint32_t codePage) {
  std::u16string decoded;
  // A refused conversion (unknown code page) or one that yields nothing keeps the old content.
  if (!codepage::Decode(codePage, Counted(text, length), decoded) || decoded.empty()) return;
  assign(std::move(decoded));
}

int32_t WideString::VPrintf(std::u16string_view fmt, std::span<const format::Arg> args) {
  // The result is complete before this string changes, so fmt may view this string's own
  // characters. Exactly kPrintfLimit units still fit; one more cuts the text and returns -1.
  std::u16string text = format::FormatWide(fmt, args);
  if (text.size() > kPrintfLimit) {
    assign(text, 0, kPrintfLimit);
    return -1;
  }
  assign(std::move(text));
  return Length();
}
