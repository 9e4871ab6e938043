/*
 * Checks how LConnectionPlaces judges one more connection from two counts its caller keeps: the
 * connections the address already holds and those being served in total. Part of the places is a
 * reserve for addresses that hold none. A table tries single verdicts around each limit, and a
 * flood test feeds the verdicts back into its own counts.
 */
#include "SysUtils/ConnectionPlaces.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(ConnectionPlaces, VerdictOnOneMoreConnection) {
  using Verdict = LConnectionPlaces::Verdict;
  // A perAddress of 0 means no share limit, as the case with 200 held shows. With 16 places the
  // reserve is 2: an address holding some is admitted at 13 served and turned away at 14.
  struct PlacesCase {
    const char* what;
    int32_t places, perAddress;
    int32_t held, serving;
    Verdict verdict;
  };
  const PlacesCase cases[] = {
      {"an empty listener", 16, 4, 0, 0, Verdict::kAdmitted},
      {"an address below its share", 16, 4, 3, 10, Verdict::kAdmitted},
      {"an address at its share", 16, 4, 4, 10, Verdict::kAddressHasItsShare},
      {"the last place before the reserve", 16, 4, 3, 13, Verdict::kAdmitted},
      {"an address holding some, only the reserve left", 16, 4, 1, 14, Verdict::kKeptForNewAddresses},
      {"a new address takes the reserve", 16, 4, 0, 14, Verdict::kAdmitted},
      {"a new address takes the last place", 16, 4, 0, 15, Verdict::kAdmitted},
      {"a new address, every place taken", 16, 4, 0, 16, Verdict::kNoPlaceLeft},
      {"every place taken goes before the share", 16, 4, 4, 16, Verdict::kNoPlaceLeft},
      {"the Storage SCP's places: the reserve is 32", 256, 16, 1, 224, Verdict::kKeptForNewAddresses},
      {"the Storage SCP's places: below the reserve", 256, 16, 15, 223, Verdict::kAdmitted},
      {"the Storage SCP's places: the share", 256, 16, 16, 20, Verdict::kAddressHasItsShare},
      {"no share of its own: up to the reserve", 256, 0, 200, 200, Verdict::kAdmitted},
      {"no share of its own: not into the reserve", 256, 0, 224, 224, Verdict::kKeptForNewAddresses},
      {"a single place is the reserve", 1, 0, 0, 0, Verdict::kAdmitted},
      {"a single place taken", 1, 0, 0, 1, Verdict::kNoPlaceLeft},
  };
  for (const PlacesCase& c : cases) {
    const LConnectionPlaces places{c.places, c.perAddress};
    EXPECT_EQ(places.Judge(c.held, c.serving), c.verdict) << c.what;
  }
}

// Twenty addresses each try forty connections, one address after another. The first fourteen take
// their shares up to the reserve; each later one finds only the reserve and gets one place of it,
// as any address holding none would; new addresses after them still find the places left.
TEST(ConnectionPlaces, AFloodFromManyAddressesLeavesTheReserveToAddressesHoldingNone) {
  const LConnectionPlaces places{256, 16};
  ASSERT_EQ(places.Reserve(), 32);
  std::map<int, int32_t> held;
  int32_t serving = 0;
  // The counts grow only on admission, and an address seen for the first time starts at zero held.
  auto take = [&](int address) {
    if (places.Judge(held[address], serving) != LConnectionPlaces::Verdict::kAdmitted) return false;
    ++held[address];
    ++serving;
    return true;
  };
  for (int address = 0; address < 20; ++address)
    for (int i = 0; i < 40; ++i) take(address);
  // Fourteen shares of 16 make 224, which is 256 less the reserve of 32. Each of the six later
  // addresses is admitted once while holding none, then refused because it holds one.
  for (int address = 0; address < 20; ++address) EXPECT_EQ(held[address], address < 14 ? 16 : 1) << address;
  int newcomers = 0;
  while (take(100 + newcomers)) ++newcomers;
  // By now 224 and 6 places are taken, so 26 of the 256 remain for newcomers with one connection
  // each.
  EXPECT_EQ(newcomers, 26);
  EXPECT_EQ(serving, 256);
}

}  // namespace
