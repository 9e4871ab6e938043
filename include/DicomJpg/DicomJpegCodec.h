// JPEG front end: whole multi-frame images to JPEG (or JPEG 2000) fragments and back.
//
// Frame layout (shared by every front end): rows top to bottom with no gap, the samples of a pixel
// interleaved, one byte per sample when the bit count is 8 or less, else a little-endian 16-bit
// word; frames follow one another with no gap. Every function logs its failures and answers
// false; no exception leaves it.
#pragma once

#include <cstdint>

#include "DicomSet/FragmentList.h"

// Encodes frames consecutive frames of image and appends one new buffer per frame to out.
//   isJpeg2000 1: JPEG 2000 code-streams.
//   quality 100 or more: lossless JPEG (process 14, predictor 1, point transform 0).
//   quality below 100: baseline JPEG for bits up to 8, extended JPEG (with optimised Huffman
//   tables) for 9 to 12 bits; lossy JPEG cannot carry more than 12 bits, so deeper images are
//   written lossless.
// Colour images are encoded in their own components, without a YCbCr transform. isSigned 1 says
// the samples are two's complement numbers of bits bits: JPEG 2000 then declares signed
// components; JPEG has no such notion and codes the bit patterns. Any frame that cannot be
// encoded fails the whole image: out then holds what it held before.
bool DicomJpegEncode(DicomFragmentList& out, const uint8_t* image, uint32_t imageSize, int32_t rows, int32_t columns,
                     int32_t bits, int32_t samples, int32_t frames, uint8_t isJpeg2000, uint8_t quality,
                     uint8_t isSigned = 0);

// The transfer syntax UID of what DicomJpegEncode writes for these arguments.
const char* DicomJpegEncodedSyntax(int32_t bits, uint8_t isJpeg2000, uint8_t quality);
// True when DicomJpegEncode loses information for these arguments (lossy JPEG).
bool DicomJpegEncodeIsLossy(int32_t bits, uint8_t isJpeg2000, uint8_t quality);

// Decodes fragment i into frame slot i of out, for frames frames. The decoder is chosen per
// fragment from its start-of-frame marker: the IJG builds for DCT and lossless JPEG of every
// precision up to 16 bits, CharLS for JPEG-LS; isJpeg2000 1 decodes JPEG 2000 code-streams. The
// sample width is that of bits (Bits Allocated; the first stream's precision when bits is not
// positive): streams of 8-bit samples in an image of 16-bit samples are widened, streams deeper
// than the image fail. out is zeroed first; any fragment that fails fails the whole decode.
// Three-component YCbCr streams are converted to RGB.
bool DicomJpegDecode(uint8_t* out, uint32_t outSize, const DicomFragmentList& fragments, int32_t rows,
                     int32_t columns, int32_t bits, int32_t samples, int32_t frames, uint8_t isJpeg2000);

// Converts full-range YCbCr (as JPEG stores it) to RGB in place: 8-bit samples, three per pixel,
// rows x frames rows of 3 x columns bytes. The arithmetic is the IJG library's, so the result
// equals what that library's own colour conversion gives.
void ConvertYBRToRGB(uint8_t* buffer, int32_t columns, int32_t rows, int32_t frames);
// The same for samples of precision bits (9 to 16) held in little-endian 16-bit words.
void ConvertYBRToRGB16(uint8_t* buffer, int32_t columns, int32_t rows, int32_t frames, int32_t precision);
