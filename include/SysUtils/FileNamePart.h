// Outside text (UIDs, vendor values) made into one part of a file name or object key, and paths
// built from such parts kept inside their folder.
#pragma once

#include "SysUtils/Strings.h"

// Digits, ASCII letters, '.', '_' and '-' are kept, every other character becomes '_' (one per
// UTF-16 unit). Refused (false, part emptied): an empty text, "." and "..", and a result above
// kMaxFileNamePart bytes. Valid UIDs keep their names.
constexpr size_t kMaxFileNamePart = 200;
bool MakeFileNamePart(const WideString& text, WideString& part);
// True when path, with "." and ".." resolved by its text alone, names folder or lies below it.
bool PathStaysUnder(const WideString& folder, const WideString& path);
// folder + the file-name part of text + suffix (a fixed, trusted ending such as "_data.ini"), when
// the text makes a part and the result stays under folder; otherwise false and path emptied.
bool JoinFileNamePart(const WideString& folder, const WideString& text, const WideString& suffix, WideString& path);
