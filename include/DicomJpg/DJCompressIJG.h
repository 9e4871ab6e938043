// JPEG encoders over the three builds of the IJG library (8-, 12- and 16-bit samples). They share
// their settings and the output block list here; each width drives its own library build.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "DicomJpg/DJCodecEncoder.h"

// Compression modes.
enum LDJCompressionMode : int32_t {
  kJpegModeBaseline = 0,
  kJpegModeExtended = 1,
  kJpegModeSpectralSelection = 2,
  kJpegModeProgressive = 3,
  kJpegModeLossless = 4,
};

class LDJCompressIJG : public LDJCodecEncoder {
 public:
  static constexpr uint32_t kBlockSize = 16384;

  // conversion 0: the library's default JPEG colour space (YCbCr for colour input); other: the
  // JPEG colour space equals the input colour space. subsampling 0: 4:4:4, 1: 4:2:2, 2: 4:1:1,
  // other: the library's default.
  LDJCompressIJG(int32_t conversion, int32_t mode, uint8_t quality, uint8_t optimise, int32_t smoothing,
                 int32_t subsampling);
  LDJCompressIJG(const LDJCompressIJG&) = delete;
  LDJCompressIJG& operator=(const LDJCompressIJG&) = delete;

  // Output blocks of the last encode (kept until the next encode or destruction).
  size_t BlockCount() const { return blocks_.size(); }
  uint32_t BytesInLastBlock() const { return bytesInLastBlock_; }

  // Destination side, called by the library build while it writes (never throw).
  void ReleaseBlocks() noexcept;
  // Appends a block and answers its start, or nullptr when it cannot be allocated.
  uint8_t* AddBlock() noexcept;
  void SetBytesInLastBlock(uint32_t bytes) noexcept { bytesInLastBlock_ = bytes; }

 protected:
  // Joins the blocks into one new buffer of even length (a 0 pads an odd stream) and releases
  // them. False (logged under tag) when the buffer cannot be allocated; output is then null.
  bool TakeOutput(const char16_t* tag, uint8_t*& output, uint32_t& length);

  uint8_t quality_;
  uint8_t optimise_;
  int32_t smoothing_;
  int32_t subsampling_;
  int32_t predictor_ = 1;
  int32_t pointTransform_ = 0;
  int32_t conversion_;
  int32_t mode_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  uint32_t bytesInLastBlock_ = 0;
};

#define STRANDEL_DECLARE_IJG_ENCODER(Class, SampleType)                                          \
  class Class final : public LDJCompressIJG {                                                     \
   public:                                                                                        \
    using LDJCompressIJG::LDJCompressIJG;                                                         \
    using LDJCodecEncoder::Encode;                                                                \
    bool Encode(uint16_t columns, uint16_t rows, int32_t interpretation, uint16_t samples,        \
                const SampleType* frame, uint8_t*& output, uint32_t& length) override;            \
    /* Logs the library's current message (level 0); compressionRecord is the library's record. */ \
    void EmitMessage(void* compressionRecord);                                                    \
  };

STRANDEL_DECLARE_IJG_ENCODER(LDJCompressIJG8Bit, uint8_t)
STRANDEL_DECLARE_IJG_ENCODER(LDJCompressIJG12Bit, uint16_t)
STRANDEL_DECLARE_IJG_ENCODER(LDJCompressIJG16Bit, uint16_t)

#undef STRANDEL_DECLARE_IJG_ENCODER
