// DIMSE status codes with their texts, and their rendering for logs.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

struct DIMSEStatusEntry {
  uint32_t code;
  const char* text;
};

// The 29 known statuses followed by an end record of code 0xFFFFFFFF.
extern const DIMSEStatusEntry kDIMSEStatusTable[30];

// The known statuses by exact code; filled once from the table, read-only afterwards.
class DIMSEStatusMap {
 public:
  static const DIMSEStatusMap& Instance();
  // "(0xXXXX)text", or "(0xXXXX)" alone for a code the table does not hold (no range matching).
  AnsiString Text(uint16_t status) const;
  // The record of a code, or null.
  const DIMSEStatusEntry* Find(uint32_t code) const;
  size_t Count() const;

 private:
  DIMSEStatusMap();
  struct Impl;
  const Impl* impl_;
};

AnsiString DIMSEStatusText(uint16_t status);
