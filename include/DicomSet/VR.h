// Value representations: 16-bit codes holding the two letters, the first letter in the low byte
// ("OB" is 0x424F), so a code can be compared with the two bytes read from an explicit-VR header.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

namespace dicom {

constexpr uint16_t MakeVR(char first, char second) {
  return static_cast<uint16_t>(static_cast<uint8_t>(first) | static_cast<uint8_t>(second) << 8);
}
// The code of a two-letter text, for tables: VR("PN").
constexpr uint16_t VR(const char (&letters)[3]) { return MakeVR(letters[0], letters[1]); }

namespace vr {
inline constexpr uint16_t AE = MakeVR('A', 'E'), AS = MakeVR('A', 'S'), AT = MakeVR('A', 'T'),
                          CS = MakeVR('C', 'S'), DA = MakeVR('D', 'A'), DS = MakeVR('D', 'S'),
                          DT = MakeVR('D', 'T'), FD = MakeVR('F', 'D'), FL = MakeVR('F', 'L'),
                          IS = MakeVR('I', 'S'), LO = MakeVR('L', 'O'), LT = MakeVR('L', 'T'),
                          OB = MakeVR('O', 'B'), OW = MakeVR('O', 'W'), PN = MakeVR('P', 'N'),
                          SH = MakeVR('S', 'H'), SL = MakeVR('S', 'L'), SQ = MakeVR('S', 'Q'),
                          SS = MakeVR('S', 'S'), ST = MakeVR('S', 'T'), TM = MakeVR('T', 'M'),
                          UI = MakeVR('U', 'I'), UL = MakeVR('U', 'L'), UN = MakeVR('U', 'N'),
                          US = MakeVR('U', 'S'), UT = MakeVR('U', 'T');
// VRs added to the standard later; known so that data sets that use them survive decoding.
inline constexpr uint16_t OD = MakeVR('O', 'D'), OF = MakeVR('O', 'F'), OL = MakeVR('O', 'L'),
                          OV = MakeVR('O', 'V'), SV = MakeVR('S', 'V'), UC = MakeVR('U', 'C'),
                          UR = MakeVR('U', 'R'), UV = MakeVR('U', 'V');
}  // namespace vr

// The two letters of a known VR; an empty text for any other code.
AnsiString VRToString(uint16_t vr);
// True when the code is one of the known VRs.
bool IsKnownVR(uint16_t vr);
// The size of one value of a binary VR of fixed size (US 2, UL 4, FD 8, ...): a value's length is a
// multiple of it. 0 for the VRs whose values have no fixed size.
uint32_t FixedValueSize(uint16_t vr);

}  // namespace dicom
