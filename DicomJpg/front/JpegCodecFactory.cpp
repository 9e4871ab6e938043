/*
 * Chooses the IJG codec class for a sample depth: up to 8, up to 12 or up to 16 bits, so 10-bit
 * samples get the 12-bit class. The caller owns the returned object; a depth outside 1 to 16 gives
 * null.
 */
#include "DicomJpg/JpegCodecFactory.h"

#include "DicomJpg/DJCompressIJG.h"
#include "DicomJpg/DJDecompressIJG.h"

LDJCodecEncoder* CreateJpegEncoder(int32_t bits, int32_t conversion, int32_t mode, uint8_t quality, uint8_t optimise,
                                   int32_t smoothing, int32_t subsampling) {
  if (bits < 1 || bits > 16) return nullptr;
  if (bits <= 8) return new LDJCompressIJG8Bit(conversion, mode, quality, optimise, smoothing, subsampling);
  if (bits <= 12) return new LDJCompressIJG12Bit(conversion, mode, quality, optimise, smoothing, subsampling);
  return new LDJCompressIJG16Bit(conversion, mode, quality, optimise, smoothing, subsampling);
}

// Keep these limits in step with BuildFor in DicomJpegDecode.cpp, which decides when a decoder can
// be reused.
LDJCodecDecoder* CreateJpegDecoder(int32_t precision, int32_t conversion, uint8_t isYBR) {
  if (precision < 1 || precision > 16) return nullptr;
  if (precision <= 8) return new LDJDecompressIJG8Bit(conversion, isYBR);
  if (precision <= 12) return new LDJDecompressIJG12Bit(conversion, isYBR);
  return new LDJDecompressIJG16Bit(conversion, isYBR);
}
