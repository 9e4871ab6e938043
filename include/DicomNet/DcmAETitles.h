// LDcmAETitles: this side's AE title and a second title some callers fill.
#pragma once

#include "SysUtils/Strings.h"

class LDcmAETitles {
 public:
  // This side's AE title (the SCU uses "KORVALSCU" when it is empty).
  AnsiString CallingAETitle;
  // Kept for callers; the network services do not read it.
  AnsiString CalledAETitle;
};
