// The elements whose values take the sign of the pixels (the smallest and largest pixel values,
// the padding value and its range limit) may be US or SS; the dictionary can hold only one of the
// two. A stream that carries no VRs leaves the choice to its reader, who takes it from the Pixel
// Representation (0028,0103) in force: an explicit write then says what the values mean.
#pragma once

#include <cstdint>

#include "DicomSet/ValueRecord.h"

namespace dicom {

// True for the tags whose values follow the pixels' sign. The palette descriptors are not among
// them: their first and third values are always unsigned.
bool TakesPixelSign(uint32_t tag);

// Gives every such element of the level, and of the items of its sequences, SS when the Pixel
// Representation in force is 1 and US otherwise. An item's own Pixel Representation holds for its
// elements; an item without one follows the level around it, a level without one enclosingSigned.
// base: the memory the records' source offsets count from.
void SettlePixelSignVRs(RecordMap& level, const uint8_t* base, bool enclosingSigned);

// The signedness the level's own Pixel Representation gives; fallback when it has none.
bool PixelsSignedAt(RecordMap& level, const uint8_t* base, bool fallback);

}  // namespace dicom
