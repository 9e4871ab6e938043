// Time-ordered 64-bit identifiers: the high half counts minutes since 2005-01-01 00:00 local time
// (days * 2048 + minute of the day, top bit clear), the low half is random. Identifiers made in a
// later minute compare greater; within a minute they differ by their random half.
#pragma once

#include <cstdint>

#include "SysUtils/DateTime.h"

uint64_t CreateUniqueID();
// The high half for a local time.
uint32_t UniqueIdHighHalf(const LDateTime& now);
