// The pixel-data codecs as the data model sees them. The codecs live in a layer above the data
// model (DicomJpg) and register themselves when a program links them; the data model finds them
// here by transfer syntax and never names one.
//
// Frame layout and arguments are those of the codec front ends (DicomJpg/DicomJpegCodec.h): rows
// and columns of the frame, bits the sample width (Bits Allocated, or the precision to encode),
// samples per pixel, frames the frame count.
#pragma once

#include <cstdint>

#include "DicomSet/FragmentList.h"

namespace dicom {

class TS;

// Reads the encapsulated pixel data of some transfer syntaxes.
class PixelDecoder {
 public:
  virtual ~PixelDecoder() = default;
  // True when this decoder reads pixel data stored under syntax.
  virtual bool Reads(const TS& syntax) const = 0;
  // True when each of the first frames entries of fragments says, in its header, that it holds
  // such a frame: cheap enough to run before the decoded image's memory is taken.
  virtual bool FramesFit(const TS& syntax, const DicomFragmentList& fragments, int32_t rows, int32_t columns,
                         int32_t bits, int32_t samples, int32_t frames) const = 0;
  // Decodes fragment i into frame slot i of out (outSize bytes).
  virtual bool Decode(const TS& syntax, uint8_t* out, uint32_t outSize, const DicomFragmentList& fragments,
                      int32_t rows, int32_t columns, int32_t bits, int32_t samples, int32_t frames) const = 0;
};

// Writes native images as JPEG or JPEG 2000 fragments, one per frame.
class PixelEncoder {
 public:
  virtual ~PixelEncoder() = default;
  // The transfer syntax UID of what Encode writes for these arguments.
  virtual const char* EncodedSyntax(int32_t bits, uint8_t isJpeg2000, uint8_t quality) const = 0;
  // True when Encode loses information for these arguments.
  virtual bool IsLossy(int32_t bits, uint8_t isJpeg2000, uint8_t quality) const = 0;
  // Appends one new[]-allocated buffer per frame to out (the caller owns them); on failure out
  // holds what it held before.
  virtual bool Encode(DicomFragmentList& out, const uint8_t* image, uint32_t imageSize, int32_t rows,
                      int32_t columns, int32_t bits, int32_t samples, int32_t frames, uint8_t isJpeg2000,
                      uint8_t quality, uint8_t isSigned) const = 0;
  // The encoder writes colour components as they come: full-range YCbCr is converted to RGB in
  // place first, with the encoder's own arithmetic. Samples of precision bitsStored are bytes when
  // bitsAllocated is 8, else little-endian 16-bit words.
  virtual void ConvertYbrToRgb(uint8_t* pixels, int32_t columns, int32_t rows, int32_t frames, int32_t bitsAllocated,
                               int32_t bitsStored) const = 0;
};

// The codecs register from static objects as the program starts and stay registered; each must
// live as long as the program.
void RegisterPixelDecoder(const PixelDecoder& decoder);
void RegisterPixelEncoder(const PixelEncoder& encoder);
// The first registered decoder that reads syntax; null when none does.
const PixelDecoder* FindPixelDecoder(const TS& syntax);
// The encoder registered last; null when none is.
const PixelEncoder* FindPixelEncoder();

}  // namespace dicom
