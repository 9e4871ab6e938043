// A short, stable tag of a source path for the shared folder: a copy whose name is already taken
// by other content gets the tag of its source added, so equal names from different sources both
// arrive and a later copy of the same source replaces its own.
#pragma once

#include <cstdint>
#include <cstdio>

#include "SysUtils/Strings.h"

// "_" and the FNV-1a hash of the path's UTF-8 bytes in eight hexadecimal digits.
inline WideString SourceTag(const WideString& source) {
  uint32_t hash = 2166136261u;
  const AnsiString bytes = source.ToUtf8();
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 16777619u;
  char text[10];
  std::snprintf(text, sizeof text, "_%08x", hash);
  return WideString(text);
}
