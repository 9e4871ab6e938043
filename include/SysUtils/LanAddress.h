// Whether a dotted IPv4 address lies in a private (RFC 1918) range.
#pragma once

#include "SysUtils/Strings.h"

// True for a dotted address of four decimal parts (each 0 to 255) within 10.0.0.0/8,
// 172.16.0.0/12 or 192.168.0.0/16; false for anything else, host names included.
bool IsLanAddress(WideString address);
