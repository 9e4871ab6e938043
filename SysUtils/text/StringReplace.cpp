// Replace for both string classes: a general mode, and a line mode (from is "\r\n" or "\n") that
// joins the non-empty lines of a text with the replacement.
#include "SysUtils/Strings.h"

namespace {

template <class S>
S ReplaceAll(const S& text, const S& from, const S& to) {
  S out;
  size_t pos = 0;
  size_t at = text.find(from, pos);
  while (at != S::npos) {
    out.append(text, pos, at - pos);
    out.append(to);
    // Inserted text is never searched again: the search resumes in the source text.
    pos = at + from.size();
    at = text.find(from, pos);
  }
  out.append(text, pos, S::npos);
  return out;
}

template <class S>
S JoinLines(const S& text, const S& to) {
  using C = typename S::value_type;
  S out;
  size_t lineStart = 0;
  for (size_t lf = text.find(C('\n')); lf != S::npos; lf = text.find(C('\n'), lineStart)) {
    size_t end = lf;
    if (end > lineStart && text[end - 1] == C('\r')) --end;
    if (end > lineStart) {
      out.append(text, lineStart, end - lineStart);
      out.append(to);
    }
    lineStart = lf + 1;
  }
  S rest = S(text.substr(lineStart)).TrimRight();
  if (!rest.empty()) out.append(rest);
  return out;
}

template <class S>
S ReplaceText(const S& text, const S& from, const S& to) {
  using C = typename S::value_type;
  if (from.empty()) return text;
  const bool lineMode = (from.size() == 1 && from[0] == C('\n')) || (from.size() == 2 && from[0] == C('\r') && from[1] == C('\n'));
  return lineMode ? JoinLines(text, to) : ReplaceAll(text, from, to);
}

}  // namespace

AnsiString AnsiString::Replace(const AnsiString& from, const AnsiString& to) const { return ReplaceText(*this, from, to); }
WideString WideString::Replace(const WideString& from, const WideString& to) const { return ReplaceText(*this, from, to); }
