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

// ASCII letters only, in both widths.
template <class S>
S ChangeCase(const S& text, bool upper) {
  S out(text);
  for (auto& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<typename S::value_type>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<typename S::value_type>(c - 'A' + 'a');
  }
  return out;
}

// Narrow text is GB18030: multi-byte characters are skipped whole, because a trail byte in the
// range of a-z belongs to a Chinese character, and folding it would turn one character into
// another (lead + 'a' and lead + 'A' are different characters).
AnsiString ChangeCaseGb18030(const AnsiString& text, bool upper) {
  AnsiString out(text);
  const size_t n = out.size();
  for (size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x80) {
      if (upper && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
      ++i;
    } else if (c >= 0x81 && c <= 0xFE && i + 1 < n) {
      const auto second = static_cast<unsigned char>(out[i + 1]);
      // Four-byte form: lead, digit, lead, digit.
      i += (second >= 0x30 && second <= 0x39 && i + 3 < n) ? 4 : 2;
    } else {
      ++i;  // a stray byte is a character of its own
    }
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

AnsiString AnsiString::UpperCase() const { return ChangeCaseGb18030(*this, true); }
AnsiString AnsiString::LowerCase() const { return ChangeCaseGb18030(*this, false); }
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
