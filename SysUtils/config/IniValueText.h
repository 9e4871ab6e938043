// How a value stands on its line of INI text. A line break in a value would end the line there and
// let the rest pose as keys or sections of their own; such a value is written escaped: the marker
// U+0010 (data link escape), then the value with '\' as "\\", CR as "\r" and LF as "\n". A value
// that itself starts with the marker is escaped too, so that every value reads back as written.
// Every other value is written as it is, and a line without the marker is read as it is, so files
// written before keep their values and older readers still read every value that has no line
// break. Internal to SysUtils.
#pragma once

#include "SysUtils/Strings.h"

namespace ini_value {

constexpr char16_t kEscapeMarker = u'\x10';

// The text that stands for value after "key=".
WideString ToLineText(const WideString& value);
// The value that text after "key=" stands for. A backslash of an escaped value that starts no
// known pair is kept as it is.
WideString FromLineText(const WideString& text);
// False for a key that would not read back as itself: one with a line break or '=', one that
// starts a comment (';', '#'), or one that starts with '[' on a line that ends with ']' (a section
// header) because of the value.
bool IsWritableKey(const WideString& key, const WideString& value);
// False for a section name with a line break.
bool IsWritableSection(const WideString& section);

}  // namespace ini_value
