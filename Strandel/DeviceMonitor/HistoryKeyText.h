// How a record key of History.ini is written. Paths carry the bytes of names that are not UTF-8
// as lone UTF-16 surrogates (see FromOsPath); written as they are, History.ini would not be valid
// UTF-16 and other INI readers refuse it.
#pragma once

#include "SysUtils/Strings.h"

// True when key holds such an escaped byte.
bool HasEscapedBytes(const WideString& key);
// The key as History.ini holds it: a key with escaped bytes has each of them as "%XX" (two
// upper-case hexadecimal digits) and each "%" as "%25", so that it reads back as one key and only
// one; any other key as it is, as earlier versions wrote it.
WideString StoredHistoryKey(const WideString& key);
