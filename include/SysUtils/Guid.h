// Globally unique 128-bit identifiers, laid out as the four fields that identifiers of this kind
// carry on the wire and in texts. Every bit is random (the system's cryptographic source), so two
// identifiers made anywhere at any time differ with overwhelming likelihood.
#pragma once

#include <array>
#include <cstdint>

struct LGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};
};

// A new identifier. Waits while the random source is interrupted; throws a standard exception
// naming the failed call with the system's error text when the source cannot give random bytes.
LGuid CreateGuid();
