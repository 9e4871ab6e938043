// Broken preconditions of the XML model go to the shared assertion handler: logged at level 2
// under "Assert " and thrown, so a misuse by the calling code surfaces where it happens.
#pragma once

#include "SysUtils/Assert.h"

#define XML_ASSERT(condition) \
  do {                        \
    if (!(condition)) Assert(WideString(#condition), WideString(__FILE__), __LINE__); \
  } while (0)
