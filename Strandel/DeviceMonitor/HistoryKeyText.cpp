/*
 * Rewrites record keys that hold escaped bytes into text that can be stored as valid UTF-16.
 */
#include "HistoryKeyText.h"

namespace {

bool IsEscapedByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

void AppendPercent(WideString& text, unsigned byte) {
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  text += u'%';
  text += kDigits[byte >> 4];
  text += kDigits[byte & 0xF];
}

}  // namespace

bool HasEscapedBytes(const WideString& key) {
  for (char16_t unit : key)
    if (IsEscapedByte(unit)) return true;
  return false;
}

WideString StoredHistoryKey(const WideString& key) {
  // Without escaped bytes even a "%" stays single: "50%" is stored as "50%".
  if (!HasEscapedBytes(key)) return key;
  WideString stored;
  stored.reserve(key.size() + 8);
  for (char16_t unit : key) {
    // 0xDCE9 less 0xDC00 is the byte 0xE9, stored as "%E9".
    if (IsEscapedByte(unit))
      AppendPercent(stored, unit - 0xDC00u);
    else if (unit == u'%')
      AppendPercent(stored, '%');
    else
      stored += unit;
  }
  return stored;
}
