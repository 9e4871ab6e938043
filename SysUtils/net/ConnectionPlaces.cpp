/*
 * Decides whether a listener may take one more connection, holding back some places for addresses
 * that have none.
 */
#include "SysUtils/ConnectionPlaces.h"

#include <algorithm>

int32_t LConnectionPlaces::Reserve() const { return std::max(places / 8, 1); }

LConnectionPlaces::Verdict LConnectionPlaces::Judge(int32_t held, int32_t serving) const {
  if (serving >= places) return Verdict::kNoPlaceLeft;
  if (perAddress > 0 && held >= perAddress) return Verdict::kAddressHasItsShare;
  // With 100 places the reserve is 12, so from 88 served on only new addresses enter.
  if (held > 0 && serving >= places - Reserve()) return Verdict::kKeptForNewAddresses;
  return Verdict::kAdmitted;
}
