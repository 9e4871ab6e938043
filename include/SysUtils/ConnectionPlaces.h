// LConnectionPlaces: how a listener shares its places (the connections it serves at once) among
// peer addresses. No address holds more than its share, and the last places are kept for addresses
// that hold none: a few addresses flooding the listener leave places to the devices that are not
// among them.
#pragma once

#include <cstdint>

struct LConnectionPlaces {
  enum class Verdict { kAdmitted, kNoPlaceLeft, kAddressHasItsShare, kKeptForNewAddresses };

  // Connections served at once (at least 1).
  int32_t places = 1;
  // The most one address may hold (below 1: no share of its own, only the places and the reserve).
  int32_t perAddress = 0;

  // The places only an address holding none may take: an eighth, at least one.
  int32_t Reserve() const;
  // The verdict on one more connection from an address holding `held` places while `serving` are
  // taken in all.
  Verdict Judge(int32_t held, int32_t serving) const;
};
