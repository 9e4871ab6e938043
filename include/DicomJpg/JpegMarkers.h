// Walks of the marker segments at the start of a JPEG or JPEG-LS stream.
#pragma once

#include <cstdint>

inline constexpr uint8_t kJpegLsFrameMarker = 0xF7;

// What the first start-of-frame segment says.
struct JpegFrameHeader {
  uint8_t marker = 0;     // second marker byte: 0xC0-0xCF but C4, C8, CC; 0xF7 for JPEG-LS
  uint8_t precision = 0;  // bits per sample
  uint16_t rows = 0;
  uint16_t columns = 0;
  uint8_t components = 0;
  uint8_t componentIds[3] = {};  // identifiers of the first three components
  bool jfif = false;             // an APP0 "JFIF" segment came before the frame header
  bool adobe = false;            // an APP14 "Adobe" segment came before the frame header
};

// True when a three-component stream says its components are YCbCr: a JFIF segment, an Adobe
// segment with transform 1 (the library reports that itself), or, with neither, the component
// identifiers 1, 2, 3 that the JFIF convention uses. Streams that say nothing else hold their
// components as they are.
bool JpegStreamSaysYCbCr(const JpegFrameHeader& header);

// Finds the first start-of-frame segment. False when the stream ends, or holds a byte that is no
// marker, before one whose header fits in the stream.
bool GetJpegFrameHeader(const uint8_t* stream, uint32_t length, JpegFrameHeader& header);

// Sample precision of the first start-of-frame segment (JPEG or JPEG-LS), 0 when none is found.
uint8_t GetJpegPrecision(const uint8_t* stream, uint32_t length);

// True when the header describes a frame of rows x columns pixels of samples components. A
// stream precision of 0 never fits.
bool JpegHeaderFits(const JpegFrameHeader& header, int32_t rows, int32_t columns, int32_t samples);
