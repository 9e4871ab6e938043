// Chooses the IJG library build by sample width: up to 8 bits the 8-bit build, 9 to 12 the
// 12-bit build, 13 to 16 the 16-bit build; there is none for other widths.
#pragma once

#include <cstdint>

#include "DicomJpg/DJCodecDecoder.h"
#include "DicomJpg/DJCodecEncoder.h"

// A new encoder (the caller deletes it), or null when bits is outside 1..16.
LDJCodecEncoder* CreateJpegEncoder(int32_t bits, int32_t conversion, int32_t mode, uint8_t quality, uint8_t optimise,
                                   int32_t smoothing, int32_t subsampling);
// A new decoder (the caller deletes it), or null when precision is outside 1..16.
LDJCodecDecoder* CreateJpegDecoder(int32_t precision, int32_t conversion, uint8_t isYBR);
