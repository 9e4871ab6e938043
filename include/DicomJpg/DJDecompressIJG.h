// JPEG decoders over the three builds of the IJG library (8-, 12- and 16-bit samples). The state
// they share lives here; each width drives its own library build.
#pragma once

#include <cstdint>

#include "DicomJpg/DJCodecDecoder.h"

class LDJDecompressIJG : public LDJCodecDecoder {
 public:
  // Progress of a decode; a stream that ends early leaves the stage where it stopped.
  enum Stage : int32_t { kFresh = 0, kInHeader = 1, kStarting = 2, kReadingRows = 3, kFinishing = 4 };

  // conversion 0: convert colour when isYBR; 1: when the stream is not lossless; 2: always;
  // 3 and more: never.
  LDJDecompressIJG(int32_t conversion, uint8_t isYBR) : isYBR_(isYBR), conversion_(conversion) {}
  LDJDecompressIJG(const LDJDecompressIJG&) = delete;
  LDJDecompressIJG& operator=(const LDJDecompressIJG&) = delete;

  int32_t GetDecompressedColorModel() override { return colourModel_; }
  int32_t GetStage() const { return stage_; }

 protected:
  void* decompressor_ = nullptr;  // the width's decompression state, owned
  int32_t stage_ = kFresh;
  void* rowBuffer_ = nullptr;  // one output row in the library's image pool
  uint8_t isYBR_;
  int32_t colourModel_ = 0;
  int32_t conversion_;
};

#define STRANDEL_DECLARE_IJG_DECODER(Class)                                             \
  class Class final : public LDJDecompressIJG {                                         \
   public:                                                                              \
    using LDJDecompressIJG::LDJDecompressIJG;                                           \
    ~Class() override;                                                                  \
    bool Init() override;                                                               \
    bool Decode(const uint8_t* stream, uint32_t length, uint8_t* frame, uint32_t frameSize) override; \
    /* Logs the library's current message (level 0). */                                 \
    void EmitMessage();                                                                 \
                                                                                        \
   private:                                                                             \
    void Release() noexcept;                                                            \
  };

STRANDEL_DECLARE_IJG_DECODER(LDJDecompressIJG8Bit)
STRANDEL_DECLARE_IJG_DECODER(LDJDecompressIJG12Bit)
STRANDEL_DECLARE_IJG_DECODER(LDJDecompressIJG16Bit)

#undef STRANDEL_DECLARE_IJG_DECODER
