#include "Strandel/Iso2022Text.h"

namespace {

#include "Jis0208Table.inc"

constexpr char16_t kEscape = 0x1B;
constexpr char16_t kShiftOut = 0x0E;
constexpr char16_t kShiftIn = 0x0F;
constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kFirstGraphic = 0x21;
constexpr char16_t kLastGraphic = 0x7E;

bool IsGraphic(char16_t byte) { return byte >= kFirstGraphic && byte <= kLastGraphic; }

// The mode an escape sequence of two units after ESC selects; unknown sequences keep the mode.
bool DesignatesDoubleByte(char16_t first, char16_t second, bool doubleByte) {
  if (first == u'(' && (second == u'B' || second == u'J')) return false;
  if (first == u'$' && (second == u'@' || second == u'B')) return true;
  return doubleByte;
}

}  // namespace

// A unit above 0xFF is no byte of coded text: it is a character someone already decoded (the
// data-set layer decodes values whose character set it knows), so it is kept as it stands. That
// makes the decoder leave already decoded text alone instead of reading its low bytes as JIS.
WideString DecodeIso2022Text(const WideString& text) {
  const char16_t* in = text.data();
  const size_t size = text.size();
  // Never longer than the input: every unit read gives at most one unit.
  WideString output;
  output.resize(size);
  char16_t* out = output.data();
  bool doubleByte = false;
  size_t at = 0;
  while (at < size) {
    const char16_t unit = in[at];
    if (unit > 0xFF) {
      *out++ = unit;
      ++at;
      continue;
    }
    if (unit == kEscape) {
      if (size - at < 3) break;
      doubleByte = DesignatesDoubleByte(in[at + 1], in[at + 2], doubleByte);
      at += 3;
      continue;
    }
    if (!doubleByte) {
      *out++ = unit == kShiftOut || unit == kShiftIn ? kReplacement : unit;
      ++at;
      continue;
    }
    const char16_t second = at + 1 < size ? in[at + 1] : 0;
    // A pair cut by an escape (or by a decoded character) loses its first byte only, so what cut
    // it is still read next.
    if (second == kEscape || second > 0xFF) {
      *out++ = kReplacement;
      ++at;
      continue;
    }
    *out++ = IsGraphic(unit) && IsGraphic(second) ? kJis0208Cells[(unit - kFirstGraphic) * 94 + (second - kFirstGraphic)]
                                                  : kReplacement;
    at += 2;
  }
  output.resize(static_cast<size_t>(out - output.data()));
  return output;
}
