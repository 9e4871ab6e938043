// NoCaseString: the key of maps whose names match without regard to case (configuration sections
// and keys, XML names, registries of named objects). A key is made from narrow (GB18030) or wide
// text and remembers which; it keeps an upper-case copy so comparing keys of the same form never
// allocates. Only the ASCII letters fold; other characters, and every byte of a multi-byte
// GB18030 character, stay as they are, so two different Chinese names are never one key.
#pragma once

#include <cstdint>
#include <string>

#include "SysUtils/Strings.h"

class NoCaseString {
 public:
  NoCaseString() = default;
  NoCaseString(const char* text);
  // Up to the first NUL of the text.
  NoCaseString(const AnsiString& text);
  // The whole stored text, NULs included.
  NoCaseString(const std::string& text);
  NoCaseString(const char16_t* text);
  NoCaseString(const WideString& text);

  NoCaseString(const NoCaseString&) = default;
  NoCaseString(NoCaseString&&) noexcept = default;
  NoCaseString& operator=(const NoCaseString&) = default;
  NoCaseString& operator=(NoCaseString&&) noexcept = default;
  NoCaseString& operator=(const char* text);
  NoCaseString& operator=(const WideString& text);

  // The order of sorted maps: the upper-case texts compared as C strings (unsigned units up to
  // the first NUL); a narrow and a wide key are compared through GB18030.
  bool operator<(const NoCaseString& other) const;
  bool operator!=(const NoCaseString& other) const;
  // Case-insensitive equality with a GB18030 C string (null counts as empty).
  bool operator==(const char* text) const;
  bool operator!=(const char* text) const { return !(*this == text); }

  // The narrow text. A wide key converts once to GB18030 and keeps the result, so this is not
  // safe to call from two threads on one key at a time.
  const char* c_str() const;
  AnsiString ToAnsiString() const;
  WideString ToWideString() const;

  bool IsWide() const { return form_ == kWide; }

 private:
  static constexpr uint8_t kNarrow = 0;
  static constexpr uint8_t kWide = 1;

  void SetNarrow(std::string text);
  void SetWide(const std::u16string& text);
  // The narrow upper-case text of either form, for comparisons across forms.
  AnsiString NarrowUpper() const;

  uint8_t form_ = kNarrow;
  mutable AnsiString text_;  // form 1: GB18030 cache filled by c_str
  AnsiString upper_;
  WideString wideText_;
  WideString wideUpper_;
};
