// Checks of encoded frames against the image they claim to make up, cheap enough to run on every
// frame before the decoded image is allocated: a forged frame count or geometry is refused before
// it costs memory. The decoders check the same things again (and more) as they decode.
#pragma once

#include <cstdint>

#include "DicomSet/FragmentList.h"

enum class EncodedFamily { kJpeg, kJpeg2000, kRLE };

// True when frames holds at least frameCount entries and the header of each of the first
// frameCount says it holds a frame of rows x columns x samples samples no wider than bits
// (Bits Allocated): the JPEG or JPEG-LS start-of-frame segment, the JPEG 2000 SIZ segment, the
// RLE segment count. Logs the first mismatch (level 2, the family's decoder tag).
bool DicomEncodedFramesFit(const DicomFragmentList& frames, EncodedFamily family, int32_t rows, int32_t columns,
                           int32_t bits, int32_t samples, int32_t frameCount);
