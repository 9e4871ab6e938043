/*
 * Tells whether a text is an IPv4 address from the private ranges 10.*, 172.16.* to 172.31.* and
 * 192.168.*; malformed text gives false.
 */
#include "SysUtils/LanAddress.h"

#include <array>
#include <vector>

namespace {

// A decimal part of one to three digits, 0 to 255.
bool ParseOctet(const WideString& text, int& value) {
  // Three digits at most also bound the value to 999, so the sum below cannot overflow.
  if (text.empty() || text.size() > 3) return false;
  value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return value <= 255;
}

}  // namespace

bool IsLanAddress(WideString address) {
  std::vector<WideString> parts;
  address.Split(parts, u'.');
  if (parts.size() != 4) return false;
  std::array<int, 4> octets{};
  for (size_t i = 0; i < 4; ++i)
    if (!ParseOctet(parts[i], octets[i])) return false;
  if (octets[0] == 10) return true;
  if (octets[0] == 172) return octets[1] >= 16 && octets[1] <= 31;
  if (octets[0] == 192) return octets[1] == 168;
  return false;
}
