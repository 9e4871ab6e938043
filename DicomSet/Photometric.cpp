/*
 * Maps photometric names to their index in one fixed table and back; a code past the table gives
 * an empty name, an unlisted name counts as MONOCHROME2.
 */
#include "DicomSet/Photometric.h"

#include <array>

namespace dicom {
namespace {

constexpr std::array<const char*, 5> kNames = {"MONOCHROME1", "MONOCHROME2", "RGB", "YBR", ""};
constexpr uint32_t kMonochrome2 = 1;

}  // namespace

AnsiString PhotometricToName(uint32_t code) { return code < kNames.size() ? kNames[code] : ""; }

uint32_t PhotometricFromName(const AnsiString& name) {
  const AnsiString wanted = name.UpperCase();
  for (uint32_t code = 0; code < kNames.size(); ++code)
    if (wanted == kNames[code]) return code;
  return kMonochrome2;
}

}  // namespace dicom
