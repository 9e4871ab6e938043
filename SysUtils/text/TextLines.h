// The line splitting shared by the two string lists: lines end at LF, a CR before the LF is not
// part of the line, empty lines are dropped, and the rest after the last LF is trimmed on the
// right. Internal to SysUtils.
#pragma once

#include <cstddef>

namespace text_lines {

// Calls add(line) for each non-empty line of text (a WideString or an AnsiString).
template <class S, class Add>
void ForEachLine(const S& text, Add add) {
  using C = typename S::value_type;
  size_t lineStart = 0;
  for (size_t lf = text.find(C('\n')); lf != S::npos; lf = text.find(C('\n'), lineStart)) {
    size_t end = lf;
    if (end > lineStart && text[end - 1] == C('\r')) --end;
    if (end > lineStart) add(S(text.data() + lineStart, end - lineStart));
    lineStart = lf + 1;
  }
  // The narrow TrimRight stops at the first NUL; the wide one drops trailing blanks and NULs.
  const S rest = S(text.data() + lineStart, text.size() - lineStart).TrimRight();
  if (!rest.empty()) add(rest);
}

}  // namespace text_lines
