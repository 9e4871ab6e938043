// The Basic Offset Table: the first item of encapsulated Pixel Data, the offsets of the frames'
// first fragments counted from the end of the table item.
#pragma once

#include <cstdint>
#include <vector>

#include "DicomSet/ValueRecord.h"

namespace dicom {

// The table's value (little-endian 32-bit offsets) to write before pixelData's fragments. A value
// read from the source keeps the table it was read with, byte for byte: its fragments are
// unchanged, so their offsets still hold (the decoder leaves the record's source offset on the
// table item). Fragments set anew hold one frame each and get one offset per fragment. An empty
// table (always valid) stands in when the source no longer holds the table read with the value.
std::vector<uint8_t> BasicOffsetTableValue(const ValueRecord& pixelData, const uint8_t* source, uint64_t sourceSize);

}  // namespace dicom
