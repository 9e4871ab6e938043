// Abstract JPEG frame encoder: one frame of native samples in, one complete JPEG stream out.
#pragma once

#include <cstdint>

class LDJCodecEncoder {
 public:
  virtual ~LDJCodecEncoder() = default;

  // Encodes one frame of 8-bit samples (rows top to bottom, samples of a pixel interleaved).
  // On true, output owns a new buffer (release with delete[]) of length bytes.
  virtual bool Encode(uint16_t columns, uint16_t rows, int32_t interpretation, uint16_t samples,
                      const uint8_t* frame, uint8_t*& output, uint32_t& length) {
    return false;
  }
  // The same with samples held in little-endian 16-bit words.
  virtual bool Encode(uint16_t columns, uint16_t rows, int32_t interpretation, uint16_t samples,
                      const uint16_t* frame, uint8_t*& output, uint32_t& length) {
    return false;
  }
};
