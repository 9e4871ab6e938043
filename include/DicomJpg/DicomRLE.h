// DICOM RLE Lossless front end (PS3.5 Annex G): PackBits segments, one per byte of each sample.
#pragma once

#include <cstdint>

#include "DicomSet/FragmentList.h"

// State of the decode of one PackBits segment into one plane.
struct RLESegmentDecoder {
  int32_t failed = 0;     // set when output had to be cut at the capacity
  uint32_t capacity = 0;  // bytes the segment may produce (one plane: rows x columns)
  uint32_t position = 0;  // bytes produced so far
  uint8_t* output = nullptr;  // start of the plane
  uint8_t pending = 0x80;     // control byte carried to the next call; 0x80 means none

  // Decodes length bytes of segment data. True when no output had to be cut.
  bool Decode(const uint8_t* data, uint32_t length);
};

// Decodes fragment f into frame slot f of out, for frames frames. Bytes per sample are those of
// bits (rounded up to whole bytes); each fragment must hold exactly samples x bytes-per-sample
// segments. out is zeroed first; a missing or broken segment fails the decode.
bool DicomRLEDecode(uint8_t* out, uint32_t outSize, const DicomFragmentList& fragments, int32_t rows, int32_t columns,
                    int32_t bits, int32_t samples, int32_t frames);
