// The table of known VRs: the 26 classic ones in their customary order, then the later ones.
#include "DicomSet/VR.h"

#include <algorithm>
#include <iterator>

namespace dicom {
namespace {

constexpr uint16_t kKnown[] = {
    vr::AE, vr::AS, vr::AT, vr::CS, vr::DA, vr::DS, vr::DT, vr::FD, vr::FL, vr::IS, vr::LO,
    vr::LT, vr::OB, vr::OW, vr::PN, vr::SH, vr::SL, vr::SQ, vr::SS, vr::ST, vr::TM, vr::UI,
    vr::UL, vr::UN, vr::US, vr::UT, vr::OD, vr::OF, vr::OL, vr::OV, vr::SV, vr::UC, vr::UR,
    vr::UV,
};

}  // namespace

bool IsKnownVR(uint16_t code) { return std::find(std::begin(kKnown), std::end(kKnown), code) != std::end(kKnown); }

// The low byte holds the first letter and the high byte the second, so 0x4541 reads as AE. An
// unknown code gives an empty text.
AnsiString VRToString(uint16_t code) {
  if (!IsKnownVR(code)) return AnsiString();
  const char letters[2] = {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
  return AnsiString(letters, 2);
}

// Zero means that the VR has no entry here, as with texts, sequences and OB or OW blocks, so test
// the result before dividing by it.
uint32_t FixedValueSize(uint16_t code) {
  switch (code) {
    case vr::SS: case vr::US: return 2;
    case vr::AT: case vr::UL: case vr::SL: case vr::FL: return 4;
    case vr::FD: case vr::SV: case vr::UV: return 8;
    default: return 0;
  }
}

}  // namespace dicom
