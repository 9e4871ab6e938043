// AnsiString: the system's narrow string. Exactly a std::string (no fields added); its bytes are
// GB18030 text unless an operation names another encoding. Comparisons and operations that take C
// strings stop at the first NUL.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "SysUtils/Format.h"
#include "SysUtils/ListAppend.h"

class WideString;

class AnsiString : public std::string {
 public:
  AnsiString() = default;
  AnsiString(const char* text) : std::string(text ? text : "") {}
  AnsiString(const char* text, size_t count) : std::string(text ? std::string(text, count) : std::string()) {}
  // From a standard string: copied up to its first NUL.
  AnsiString(const std::string& text) : std::string(text.c_str()) {}
  AnsiString(std::string&& text) : std::string(std::move(text)) { CutAtNul(); }
  AnsiString(const AnsiString& other) = default;
  AnsiString(AnsiString&& other) noexcept = default;
  AnsiString(const AnsiString& other, size_t count) : std::string(other, 0, count) {}
  // GB18030 conversion of the wide text up to its first NUL.
  AnsiString(const WideString& text);
  AnsiString(const char16_t* text);

  explicit AnsiString(int value);
  explicit AnsiString(unsigned int value);
  explicit AnsiString(long value);
  explicit AnsiString(unsigned long value);
  explicit AnsiString(long long value);
  explicit AnsiString(unsigned long long value);
  explicit AnsiString(short value);
  explicit AnsiString(unsigned short value);
  explicit AnsiString(char value) : std::string(1, value) {}
  explicit AnsiString(double value);

  AnsiString& operator=(const char* text) {
    assign(text ? text : "");
    return *this;
  }
  AnsiString& operator=(const AnsiString& other) = default;
  AnsiString& operator=(AnsiString&& other) noexcept = default;

  int32_t Length() const { return static_cast<int32_t>(size()); }
  bool IsEmpty() const { return empty(); }

  // Named conversions; each replaces the whole content.
  void AssignUtf8(const char16_t* text);
  void AssignAnsi(const char16_t* text);
  void AssignAnsiFromUtf8(const char* utf8);
  void AssignUtf8FromCodePage(const char* text, int32_t length, uint32_t codePage);

  // Substrings and search (1-based Copy; see the implementation for the exact rules).
  AnsiString Copy(int32_t index, int32_t count) const;
  AnsiString Left(int32_t count) const { return Copy(1, count); }
  bool Contains(std::string_view text) const { return find(text) != npos; }
  // ASCII letters only; bytes of multi-byte GB18030 characters never change.
  AnsiString UpperCase() const;
  AnsiString LowerCase() const;
  AnsiString TrimRight() const;

  // Appends the pieces to list (a container of AnsiString with push_back or Add). maxParts 0:
  // no limit; otherwise splitting stops once the list holds maxParts entries.
  template <class List>
  void Split(List& list, char delimiter, uint32_t maxParts = 0, bool skipEmpty = false) const {
    ForEachPiece(delimiter, maxParts, skipEmpty, list_append::Sink<List, AnsiString>(list));
  }
  template <class List>
  void Split(List& list, uint32_t maxParts, bool skipEmpty, const AnsiString& delimiter) const {
    ForEachPiece(delimiter, maxParts, skipEmpty, list_append::Sink<List, AnsiString>(list));
  }

  AnsiString Replace(const AnsiString& from, const AnsiString& to) const;

  int32_t ToInt() const;
  uint32_t ToUInt() const;
  double ToDouble() const;

  // printf-style formatting of any length; arguments are type-checked (Format.h).
  template <class... Args>
  AnsiString& Format(std::string_view fmt, const Args&... args) {
    const std::array<format::Arg, sizeof...(Args)> list{format::MakeArg(args)...};
    return VFormat(fmt, list);
  }
  template <class... Args>
  int32_t Printf(std::string_view fmt, const Args&... args) {
    Format(fmt, args...);
    return Length();
  }
  AnsiString& VFormat(std::string_view fmt, std::span<const format::Arg> args);

  AnsiString Base64Encode() const;
  AnsiString Base64Decode() const;

 private:
  void CutAtNul() {
    const size_t nul = find('\0');
    if (nul != npos) resize(nul);
  }
  // The splitting engines; sink(piece) appends and returns the list's new count.
  void ForEachPiece(char delimiter, uint32_t maxParts, bool skipEmpty, const list_append::SinkFn<AnsiString>& sink) const;
  void ForEachPiece(const AnsiString& delimiter, uint32_t maxParts, bool skipEmpty, const list_append::SinkFn<AnsiString>& sink) const;
};

// Comparisons as C strings: unsigned bytes, up to the first NUL of either side.
int CompareCString(const char* a, const char* b);

inline bool operator==(const AnsiString& a, const AnsiString& b) { return CompareCString(a.c_str(), b.c_str()) == 0; }
inline bool operator!=(const AnsiString& a, const AnsiString& b) { return !(a == b); }
inline bool operator<(const AnsiString& a, const AnsiString& b) { return CompareCString(a.c_str(), b.c_str()) < 0; }
inline bool operator==(const AnsiString& a, const char* b) { return CompareCString(a.c_str(), b ? b : "") == 0; }
inline bool operator!=(const AnsiString& a, const char* b) { return !(a == b); }

inline AnsiString operator+(const AnsiString& a, const AnsiString& b) {
  AnsiString r(a);
  r.append(b);
  return r;
}
inline AnsiString operator+(AnsiString&& a, const AnsiString& b) {
  a.append(b);
  return std::move(a);
}
inline AnsiString operator+(const AnsiString& a, const char* b) {
  AnsiString r(a);
  if (b) r.append(b);
  return r;
}
inline AnsiString operator+(AnsiString&& a, const char* b) {
  if (b) a.append(b);
  return std::move(a);
}
inline AnsiString operator+(const char* a, const AnsiString& b) {
  AnsiString r(a);
  r.append(b);
  return r;
}
inline AnsiString operator+(const AnsiString& a, char c) {
  AnsiString r(a);
  r.push_back(c);
  return r;
}

template <>
struct std::hash<AnsiString> {
  size_t operator()(const AnsiString& s) const noexcept { return std::hash<std::string_view>()(std::string_view(s.c_str())); }
};
