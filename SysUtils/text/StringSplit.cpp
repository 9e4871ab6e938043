// Splitting of both string classes into lists. The wide and narrow forms differ on purpose in
// how they treat empty pieces and limits; both are kept as callers rely on them.
#include "SysUtils/Strings.h"

void WideString::ForEachPiece(char16_t delimiter, const list_append::SinkFn<WideString>& sink) const {
  size_t pieceStart = 0;
  for (size_t i = 0; i < size(); ++i) {
    if ((*this)[i] != delimiter) continue;
    WideString piece(substr(pieceStart, i - pieceStart));
    sink(&piece);
    pieceStart = i + 1;
  }
  if (!empty() && back() != delimiter) {
    WideString piece(substr(pieceStart));
    sink(&piece);
  }
}

void AnsiString::ForEachPiece(char delimiter, uint32_t maxParts, bool skipEmpty, const list_append::SinkFn<AnsiString>& sink) const {
  size_t pieceStart = 0;
  for (size_t i = 0; i < size(); ++i) {
    if ((*this)[i] != delimiter) continue;
    const size_t length = i - pieceStart;
    AnsiString piece(data() + pieceStart, length);
    // The limit counts the entries the list already held, so it is checked after each delimiter.
    const size_t count = sink(length > 0 || !skipEmpty ? &piece : nullptr);
    pieceStart = i + 1;
    if (maxParts != 0 && count >= maxParts) return;
  }
  if (!empty() && back() != delimiter) {
    AnsiString piece(data() + pieceStart, size() - pieceStart);
    sink(&piece);
  }
}

namespace {

// Shared scan for a delimiter text. keepEmpty: append the empty pieces between two delimiters.
template <class S>
void SplitOnText(const S& text, const S& delimiter, bool keepEmpty, uint32_t maxParts, const list_append::SinkFn<S>& sink) {
  using View = std::basic_string_view<typename S::value_type>;
  const size_t dl = delimiter.size();
  if (text.size() < dl || (text.size() == dl && View(text) != View(delimiter))) {
    sink(&text);
    return;
  }
  if (text.size() == dl) return;
  size_t pieceStart = 0;
  size_t at = text.find(delimiter, 0);
  while (at != S::npos) {
    const size_t next = at + dl;
    if (next >= text.size()) break;  // the text ends with the delimiter: the final piece below
    S piece(text.substr(pieceStart, at - pieceStart));
    const size_t count = sink(at > pieceStart || keepEmpty ? &piece : nullptr);
    if (maxParts != 0 && count >= maxParts) return;
    pieceStart = next;
    at = text.find(delimiter, pieceStart);
  }
  // The final piece is always appended.
  S last(at != S::npos ? text.substr(pieceStart, at - pieceStart) : text.substr(pieceStart));
  sink(&last);
}

}  // namespace

void WideString::ForEachPiece(const WideString& delimiter, const list_append::SinkFn<WideString>& sink) const {
  if (delimiter.empty()) return;
  if (delimiter.size() == 1) return ForEachPiece(delimiter[0], sink);
  SplitOnText<WideString>(*this, delimiter, false, 0, sink);
}

void AnsiString::ForEachPiece(const AnsiString& delimiter, uint32_t maxParts, bool skipEmpty, const list_append::SinkFn<AnsiString>& sink) const {
  if (delimiter.empty()) return;
  if (delimiter.size() == 1) return ForEachPiece(delimiter[0], maxParts, skipEmpty, sink);
  SplitOnText<AnsiString>(*this, delimiter, !skipEmpty, maxParts, sink);
}
