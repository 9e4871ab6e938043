// WideString: the system's UTF-16 string. Exactly a std::u16string (no fields added). Narrow
// text converts to and from it as GB18030 unless an operation names another encoding. Every
// append first drops one trailing NUL unit of the left text, so conversions that kept a
// terminator can be extended as if it were not there.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "SysUtils/AnsiString.h"
#include "SysUtils/Format.h"
#include "SysUtils/ListAppend.h"

class WideString : public std::u16string {
 public:
  WideString() = default;
  WideString(const char16_t* text) : std::u16string(text ? text : u"") {}
  WideString(const char16_t* text, size_t count) : std::u16string(text ? std::u16string(text, count) : std::u16string()) {}
  WideString(const std::u16string& text) : std::u16string(text) {}
  WideString(std::u16string&& text) : std::u16string(std::move(text)) {}
  WideString(std::u16string_view text) : std::u16string(text) {}
  WideString(const WideString& other) = default;
  WideString(WideString&& other) noexcept = default;
  WideString(char16_t c) : std::u16string(1, c) {}
  // GB18030 conversion up to the first NUL; failure gives the empty string.
  WideString(const char* text);
  WideString(const AnsiString& text);

  explicit WideString(int value);
  explicit WideString(unsigned int value);
  explicit WideString(long value);
  explicit WideString(unsigned long value);
  explicit WideString(long long value);
  explicit WideString(unsigned long long value);
  explicit WideString(short value);
  // The character's code, sign-extended, as one UTF-16 unit.
  explicit WideString(char value) : std::u16string(1, static_cast<char16_t>(static_cast<int16_t>(value))) {}
  explicit WideString(float value);
  explicit WideString(double value);

  WideString& operator=(const char16_t* text) {
    assign(text ? text : u"");
    return *this;
  }
  WideString& operator=(const char* text) { return *this = WideString(text); }
  WideString& operator=(const WideString& other) = default;
  WideString& operator=(WideString&& other) noexcept = default;
  WideString& operator=(char16_t c) {
    assign(1, c);
    return *this;
  }

  int32_t Length() const { return static_cast<int32_t>(size()); }
  bool IsEmpty() const { return empty(); }

  // Named conversions. length -1 means up to and including the terminating NUL.
  void AssignUtf8(const char* text, int32_t length);
  AnsiString ToUtf8() const;
  void AssignFromCodePage(const char* text, int32_t length, uint32_t codePage);

  // Appends (one trailing NUL unit of this text is dropped first).
  WideString& operator+=(const WideString& text) { return Append(text); }
  WideString& operator+=(const char16_t* text) { return Append(text ? std::u16string_view(text) : std::u16string_view()); }
  WideString& operator+=(char16_t c) { return Append(std::u16string_view(&c, 1)); }
  WideString& operator+=(const char* text) { return Append(WideString(text)); }
  WideString& operator+=(const AnsiString& text) { return Append(WideString(text)); }

  WideString Copy(int32_t index, int32_t count) const;
  WideString Left(int32_t count) const { return Copy(1, count); }
  WideString Right(int32_t count) const { return Copy(Length() - count + 1, count); }
  int32_t Pos(std::u16string_view text) const;
  bool Contains(std::u16string_view text) const { return Pos(text) >= 0; }
  WideString UpperCase() const;
  WideString LowerCase() const;
  WideString TrimRight() const;

  // Appends the pieces to list (a container of WideString with push_back or Add).
  template <class List>
  void Split(List& list, char16_t delimiter) const {
    ForEachPiece(delimiter, list_append::Sink<List, WideString>(list));
  }
  template <class List>
  void Split(List& list, const WideString& delimiter) const {
    ForEachPiece(delimiter, list_append::Sink<List, WideString>(list));
  }

  WideString Replace(const WideString& from, const WideString& to) const;

  // Numbers of the text; exponent forms ("1E+30", chains such as "1E+2E+1") are parsed in one
  // pass and saturate at the limits of the integer result.
  int32_t ToInt() const;
  uint32_t ToUInt() const;
  int64_t ToInt64() const;
  uint64_t ToUInt64() const;
  double ToDouble() const;

  // Sets this to the number grouped by "," every three digits.
  WideString& FormatThousands(const WideString& digits);
  WideString& FormatThousands(uint32_t value);
  WideString& FormatThousands(int32_t value);
  WideString& FormatThousands(uint64_t value);
  // Grouped integer part and fixed decimals for every finite double (1e20 included); infinities
  // and NaN give the C runtime's "inf", "-inf" and "nan".
  static WideString FloatToStr(double value, int32_t decimals);

  // printf-style formatting into at most kPrintfLimit units; returns the count, or -1 when the
  // text had to be cut. A narrow format is converted from GB18030 first.
  static constexpr size_t kPrintfLimit = 500;
  template <class... Args>
  int32_t Printf(std::u16string_view fmt, const Args&... args) {
    const std::array<format::Arg, sizeof...(Args)> list{format::MakeArg(args)...};
    return VPrintf(fmt, list);
  }
  template <class... Args>
  int32_t Printf(const char* fmt, const Args&... args) {
    return Printf(std::u16string_view(WideString(fmt)), args...);
  }
  template <class... Args>
  WideString& Format(const char* fmt, const Args&... args) {
    Printf(fmt, args...);
    return *this;
  }
  int32_t VPrintf(std::u16string_view fmt, std::span<const format::Arg> args);

 private:
  WideString& Append(std::u16string_view text) {
    DropTrailingNul();
    append(text);
    return *this;
  }
  void DropTrailingNul() {
    if (!empty() && back() == u'\0') pop_back();
  }
  void ForEachPiece(char16_t delimiter, const list_append::SinkFn<WideString>& sink) const;
  void ForEachPiece(const WideString& delimiter, const list_append::SinkFn<WideString>& sink) const;
};

int CompareCString(const char16_t* a, const char16_t* b);

inline bool operator==(const WideString& a, const WideString& b) { return CompareCString(a.c_str(), b.c_str()) == 0; }
inline bool operator!=(const WideString& a, const WideString& b) { return !(a == b); }
inline bool operator<(const WideString& a, const WideString& b) { return CompareCString(a.c_str(), b.c_str()) < 0; }
inline bool operator==(const WideString& a, const char16_t* b) { return CompareCString(a.c_str(), b ? b : u"") == 0; }
inline bool operator!=(const WideString& a, const char16_t* b) { return !(a == b); }
inline bool operator==(const WideString& a, const char* b) { return a == WideString(b); }
inline bool operator!=(const WideString& a, const char* b) { return !(a == b); }
inline bool operator==(const WideString& a, const AnsiString& b) { return a == WideString(b); }
inline bool operator!=(const WideString& a, const AnsiString& b) { return !(a == b); }
inline bool operator==(const AnsiString& a, const WideString& b) { return a == AnsiString(b); }
inline bool operator!=(const AnsiString& a, const WideString& b) { return !(a == b); }
inline bool operator<(const AnsiString& a, const WideString& b) { return a < AnsiString(b); }

inline WideString operator+(WideString a, const WideString& b) { return std::move(a += b); }
inline WideString operator+(WideString a, const char16_t* b) { return std::move(a += b); }
inline WideString operator+(WideString a, char16_t b) { return std::move(a += b); }
inline WideString operator+(WideString a, const char* b) { return std::move(a += b); }
inline WideString operator+(WideString a, const AnsiString& b) { return std::move(a += b); }
inline WideString operator+(WideString a, int32_t number) { return std::move(a += WideString(number)); }
inline WideString operator+(const char* a, const WideString& b) { return WideString(a) + b; }
inline WideString operator+(const AnsiString& a, const WideString& b) { return WideString(a) + b; }
inline WideString operator+(const AnsiString& a, const char16_t* b) { return WideString(a) + b; }
inline WideString operator+(const char16_t* a, const WideString& b) { return WideString(a) + b; }

template <>
struct std::hash<WideString> {
  size_t operator()(const WideString& s) const noexcept { return std::hash<std::u16string_view>()(std::u16string_view(s.c_str())); }
};
