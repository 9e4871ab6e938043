// The device vendors the monitor imports from: the entry the user chooses, its number and the code
// that names its section in History.ini.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

struct LVendor {
  const char16_t* entry;
  int32_t vendor;
  const char16_t* code;
};

// The row whose entry is exactly the text (case-sensitive); null when there is none.
const LVendor* FindVendor(const WideString& entry);
// The entry that means no vendor was chosen.
constexpr char16_t kNoVendor[] = u"<无>";
