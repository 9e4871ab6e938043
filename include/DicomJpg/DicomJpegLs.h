// JPEG-LS front end over CharLS (lossless and near-lossless code-streams).
#pragma once

#include <cstdint>

#include "DicomSet/FragmentList.h"

// Decodes fragment i into frame slot i of out (frame layout of DicomJpegCodec.h, width from
// bits), for frames frames. out is zeroed first; the first fragment that fails fails the decode.
bool DicomJpegLsDecode(uint8_t* out, uint32_t outSize, const DicomFragmentList& fragments, int32_t rows,
                       int32_t columns, int32_t bits, int32_t samples, int32_t frames);

// Decodes one whole code-stream into out (outSize bytes). The code-stream must describe exactly
// what fits: rows, columns and samples are checked against the frame geometry given, and the
// samples take the width of bits (a precision above 8 takes 16-bit words): 8-bit samples under
// a wider bits are widened, deeper ones refused. Colour planes of a non-interleaved stream are
// interleaved by pixel.
bool JpegLsDecode(uint8_t* out, uint32_t outSize, const uint8_t* fragment, uint32_t length, int32_t rows,
                  int32_t columns, int32_t bits, int32_t samples);
