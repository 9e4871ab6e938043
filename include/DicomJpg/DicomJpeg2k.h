// JPEG 2000 pixel data (raw ISO/IEC 15444-1 code-streams, as DICOM stores them under
// 1.2.840.10008.1.2.4.90/.91), encoded and decoded frame by frame.
//
// Frame layout: rows top to bottom with no gap; samples of a pixel interleaved in component order;
// one byte per sample for a precision of 8 bits or less, else a little-endian 16-bit word. Samples
// are unsigned unless the encoder is told they are signed (two's complement within the precision);
// the decoder writes signed components sign-extended into their sample. Code-streams are written
// reversible (5/3 wavelet, colour transform for three components), six decomposition levels, five
// quality layers of which the last is lossless, progression RLCP.
#pragma once

#include <cstdint>

#include "DicomSet/FragmentList.h"

// Encodes frames consecutive frames of image and appends one new buffer per frame to out (the
// caller owns them). isSigned declares the components signed. On failure every buffer in out is
// released and out is emptied.
bool DicomJpeg2kEncode(DicomFragmentList& out, const uint8_t* image, uint32_t imageSize, int32_t rows,
                       int32_t columns, int32_t bits, int32_t samples, int32_t frames, uint8_t quality,
                       bool isSigned = false);

// Decodes fragment f into frame f of out (frames frame slots of the size given by bits).
bool DicomJpeg2kDecode(uint8_t* out, uint32_t outSize, const DicomFragmentList& fragments, int32_t rows,
                       int32_t columns, int32_t bits, int32_t samples, int32_t frames);

// Encodes one frame into output. outputLength: in, the capacity of output; out, the bytes
// written. False, with outputLength 0, when the code-stream does not fit the capacity or an
// argument is unusable; a codec error throws std::runtime_error.
bool DicomJpeg2kEncodeFrame(const uint8_t* frame, uint32_t frameSize, int32_t rows, int32_t columns, int32_t bits,
                            int32_t samples, uint8_t* output, uint32_t& outputLength, uint8_t quality,
                            bool isSigned = false);

// Decodes one code-stream into frame (frameSize bytes). The samples are 16-bit words when
// frameSize has room for two bytes per sample (8-bit components are widened), else single bytes.
// False when the code-stream's geometry does not match rows, columns and samples or its
// components are deeper than the frame's samples; a codec error (corrupt or truncated
// code-stream) throws std::runtime_error.
bool DicomJpeg2kDecodeFrame(uint8_t* frame, uint32_t frameSize, const DicomFragment& fragment, int32_t rows,
                            int32_t columns, int32_t samples);

// Checks the SIZ segment of a bare code-stream (it follows SOC) without decoding: the image must
// be the frame (rows, columns, samples) and the tile grid no larger than the frame's pixel count.
// Streams of other shapes (a JP2 wrapper) pass; the decoder checks them once it has read them.
bool DicomJpeg2kSizeFits(const DicomFragment& fragment, int32_t rows, int32_t columns, int32_t samples);
