// Abstract JPEG frame decoder: one complete JPEG stream in, one frame in a caller buffer out.
#pragma once

#include <cstdint>

class LDJCodecDecoder {
 public:
  virtual ~LDJCodecDecoder() = default;
  // Prepares a fresh decompressor; call before every Decode.
  virtual bool Init() = 0;
  // Decodes the whole stream into frame (frameSize bytes). Samples wider than 8 bits are written
  // as little-endian 16-bit words.
  virtual bool Decode(const uint8_t* stream, uint32_t length, uint8_t* frame, uint32_t frameSize) = 0;
  // Photometric model number (PhotometricModel.h) of the samples the last Decode wrote.
  virtual int32_t GetDecompressedColorModel() = 0;
};
