// Substrings, search, case and trimming of both string classes.
#include "SysUtils/Strings.h"

namespace {

// 1-based substring: an index past the end or a count below 1 gives nothing; an index below 1
// starts at the first character.
template <class S>
S CopyOf(const S& text, int32_t index, int32_t count) {
  const int32_t length = text.Length();
  if (index > length || count < 1) return S();
  const int32_t start = index < 1 ? 1 : index;
  const int32_t n = std::min(count, length - start + 1);
  return S(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(n)));
}

// ASCII letters only: the bytes of a multi-byte character are never a-z/A-Z in GB18030's lead
// position, but a trail byte can be, and it changes too (byte-by-byte, as documented).
template <class S>
S ChangeCase(const S& text, bool upper) {
  S out(text);
  for (auto& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<typename S::value_type>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<typename S::value_type>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

AnsiString AnsiString::Copy(int32_t index, int32_t count) const { return CopyOf(*this, index, count); }
WideString WideString::Copy(int32_t index, int32_t count) const { return CopyOf(*this, index, count); }

int32_t WideString::Pos(std::u16string_view text) const {
  const size_t at = find(text);
  return at == npos ? -1 : static_cast<int32_t>(at);
}

AnsiString AnsiString::UpperCase() const { return ChangeCase(*this, true); }
AnsiString AnsiString::LowerCase() const { return ChangeCase(*this, false); }
WideString WideString::UpperCase() const { return ChangeCase(*this, true); }
WideString WideString::LowerCase() const { return ChangeCase(*this, false); }

WideString WideString::TrimRight() const {
  size_t end = size();
  while (end > 0 && (*this)[end - 1] == u' ') --end;
  while (end > 0 && (*this)[end - 1] == u'\0') --end;
  return WideString(substr(0, end));
}

AnsiString AnsiString::TrimRight() const {
  std::string_view text(c_str());
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return AnsiString(text.data(), text.size());
}
