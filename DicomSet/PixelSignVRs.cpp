#include "PixelSignVRs.h"

#include "PixelAttributes.h"

namespace dicom {

bool TakesPixelSign(uint32_t tag) {
  switch (tag) {
    case 0x00280106:  // Smallest Image Pixel Value
    case 0x00280107:  // Largest Image Pixel Value
    case 0x00280108:  // Smallest Pixel Value in Series
    case 0x00280109:  // Largest Pixel Value in Series
    case 0x00280110:  // Smallest Image Pixel Value in Plane
    case 0x00280111:  // Largest Image Pixel Value in Plane
    case 0x00280120:  // Pixel Padding Value
    case 0x00280121:  // Pixel Padding Range Limit
      return true;
    default:
      return false;
  }
}

bool PixelsSignedAt(RecordMap& level, const uint8_t* base, bool fallback) {
  const auto found = level.find(kPixelRepresentationTag);
  // Only a value still in the source counts: a record set by a caller is no reading's.
  if (found == level.end() || found->held || found->length < 2 || !base) return fallback;
  const uint8_t* value = base + found->sourceOffset;
  const uint16_t representation =
      found->byteOrder == kBigEndian ? static_cast<uint16_t>(value[0] << 8 | value[1]) : static_cast<uint16_t>(value[0] | value[1] << 8);
  return representation == 1;
}

void SettlePixelSignVRs(RecordMap& level, const uint8_t* base, bool enclosingSigned) {
  const bool isSigned = PixelsSignedAt(level, base, enclosingSigned);
  for (ValueRecord& record : level) {
    if (TakesPixelSign(record.tag)) record.vr = isSigned ? vr::SS : vr::US;
    // A sequence's children are its items; an encapsulated value's fragments have none.
    for (ValueRecord& item : record.ExistingChildren()) SettlePixelSignVRs(item.ExistingChildren(), base, isSigned);
  }
}

}  // namespace dicom
