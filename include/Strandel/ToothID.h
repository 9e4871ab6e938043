// ToothID: the tooth numbers that dental devices write into Body Part Examined. Devices use either
// the Universal numbering (1 to 32 permanent, 33 to 52 for the primary teeth A to T) or already
// the two-digit FDI notation, which they mark with the word "FDI".
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

class ToothID {
 public:
  ToothID() = delete;
  // "1" when the text holds any primary-tooth FDI code (51-55, 61-65, 71-75, 81-85) anywhere,
  // separators or not; else "0".
  static WideString GetToothKind(WideString text);
  // The FDI number of a Universal number; -1, logged unless the input was -1 itself, for anything
  // outside the table.
  static int32_t ToFDI(int32_t universal);
  // A comma list of Universal numbers as "FDI:" and the valid FDI numbers joined by ","; a text
  // that already says "FDI" (any case) is returned as it is.
  static AnsiString ToFDIList(AnsiString list);
};
