/*
 * Converts a value to and from its text on one INI line, and tells whether a key or section name
 * can be written at all.
 */
#include "IniValueText.h"

namespace ini_value {

namespace {

bool HasLineBreak(const WideString& text) { return text.find_first_of(u"\r\n") != WideString::npos; }

}  // namespace

WideString ToLineText(const WideString& value) {
  if (!HasLineBreak(value) && (value.empty() || value.front() != kEscapeMarker)) return value;
  // Plain string appends: the WideString operators would drop NUL units.
  std::u16string text(1, kEscapeMarker);
  for (const char16_t c : value) {
    if (c == u'\\') text.append(u"\\\\");
    else if (c == u'\r') text.append(u"\\r");
    else if (c == u'\n') text.append(u"\\n");
    else text.push_back(c);
  }
  return WideString(std::move(text));
}

WideString FromLineText(const WideString& text) {
  if (text.empty() || text.front() != kEscapeMarker) return text;
  std::u16string value;
  for (size_t i = 1; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A backslash in last place gets NUL as its neighbour, which matches no pair, so it is kept.
    const char16_t next = i + 1 < text.size() ? text[i + 1] : u'\0';
    if (c == u'\\' && (next == u'\\' || next == u'r' || next == u'n')) {
      value.push_back(next == u'r' ? u'\r' : next == u'n' ? u'\n' : u'\\');
      // The pair is consumed whole: in the text \\n the second backslash must not start a pair of
      // its own, so the result is a backslash and an n, not a line break.
      ++i;
    } else {
      value.push_back(c);
    }
  }
  return WideString(std::move(value));
}

bool IsWritableKey(const WideString& key, const WideString& value) {
  if (HasLineBreak(key) || key.find(u'=') != WideString::npos) return false;
  if (key.empty()) return true;
  if (key.front() == u'[') {
    // The text as written decides: key "[a" with value "b]" would give the line "[a=b]", a section
    // header, while value "b" is fine.
    const WideString text = ToLineText(value);
    return text.empty() || text.back() != u']';
  }
  return key.front() != u';' && key.front() != u'#';
}

bool IsWritableSection(const WideString& section) { return !HasLineBreak(section); }

}  // namespace ini_value
