// The parse-failure record. JSON texts carry passwords, tokens and patient data, so the record
// shows only a short window of the input from where parsing stopped, with the bytes inside
// string values replaced by '*'. Member names stay readable: they say where the fault is.
#include <algorithm>
#include <string>

#include "JsonText.h"

namespace json_text {

namespace {

constexpr size_t kExcerptBytes = 32;

// True when the string that closed just before pos is a member name (a ':' follows).
bool FollowedByColon(const char* text, size_t length, size_t pos) {
  while (pos < length && static_cast<unsigned char>(text[pos]) - 1u < 32u) ++pos;
  return pos < length && text[pos] == ':';
}

}  // namespace

WideString ParseErrorText(const char* text, size_t length, const char* errorPos) {
  WideString out(u"Error before: ");
  if (!text || !errorPos || errorPos < text || errorPos > text + length) {
    out += u"(no position) | length ";
    out += WideString(static_cast<unsigned long long>(length));
    return out;
  }
  const size_t from = static_cast<size_t>(errorPos - text);
  const size_t to = from + std::min(kExcerptBytes, length - from);
  std::string excerpt(text + from, text + to);
  // Walk the input from its start so the string state at the window is known.
  auto mask = [&](size_t begin, size_t end) {
    for (size_t i = std::max(begin, from); i < std::min(end, to); ++i) excerpt[i - from] = '*';
  };
  bool inString = false;
  size_t stringStart = 0;
  size_t i = 0;
  for (; i < to; ++i) {
    const char c = text[i];
    if (!inString) {
      if (c == '"') {
        inString = true;
        stringStart = i + 1;
      }
    } else if (c == '\\') {
      ++i;
    } else if (c == '"') {
      inString = false;
      if (i >= from && !FollowedByColon(text, length, i + 1)) mask(stringStart, i);
    }
  }
  if (inString) {
    // The window ends inside a string: find where it closes to tell a name from a value.
    size_t j = i;
    while (j < length && text[j] != '"' && text[j] != '\0') j += (text[j] == '\\') ? 2 : 1;
    if (!(j < length && text[j] == '"' && FollowedByColon(text, length, j + 1))) mask(stringStart, to);
  }
  for (char& c : excerpt)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  out += Utf8ToWide(excerpt.data(), excerpt.size());
  out += u" | position ";
  out += WideString(static_cast<unsigned long long>(from));
  out += u", length ";
  out += WideString(static_cast<unsigned long long>(length));
  return out;
}

}  // namespace json_text
