// The front ends of this module registered as the data model's pixel codecs (DicomSet/PixelCodec.h).
// Nothing calls into this file: the link option set in CMakeLists.txt keeps it in every program
// that links the module, so linking the codecs is what registers them.
#include "DicomJpg/DicomJpegCodec.h"
#include "DicomJpg/DicomJpegLs.h"
#include "DicomJpg/DicomRLE.h"
#include "DicomJpg/EncodedFrameCheck.h"
#include "DicomSet/PixelCodec.h"
#include "DicomSet/TransferSyntax.h"
#include "DicomSet/UIDs.h"

namespace {

bool ReadsRLE(const dicom::TS& syntax) { return syntax.IsRLE(); }
bool ReadsJpegLsLossless(const dicom::TS& syntax) { return syntax.GetUID() == dicom::uid::JPEGLSLossless; }

// A front end that reads one family of code-streams, whatever the syntax's other traits.
class FamilyPixelDecoder final : public dicom::PixelDecoder {
 public:
  using Decoder = bool (*)(uint8_t* out, uint32_t outSize, const DicomFragmentList& fragments, int32_t rows,
                           int32_t columns, int32_t bits, int32_t samples, int32_t frames);

  constexpr FamilyPixelDecoder(bool (*reads)(const dicom::TS&), EncodedFamily family, Decoder decode)
      : reads_(reads), family_(family), decode_(decode) {}

  bool Reads(const dicom::TS& syntax) const override { return reads_(syntax); }
  bool FramesFit(const dicom::TS&, const DicomFragmentList& fragments, int32_t rows, int32_t columns, int32_t bits,
                 int32_t samples, int32_t frames) const override {
    return DicomEncodedFramesFit(fragments, family_, rows, columns, bits, samples, frames);
  }
  bool Decode(const dicom::TS&, uint8_t* out, uint32_t outSize, const DicomFragmentList& fragments, int32_t rows,
              int32_t columns, int32_t bits, int32_t samples, int32_t frames) const override {
    return decode_(out, outSize, fragments, rows, columns, bits, samples, frames);
  }

 private:
  bool (*reads_)(const dicom::TS&);
  EncodedFamily family_;
  Decoder decode_;
};

// Every other encapsulated syntax: the JPEG processes and JPEG 2000.
class JpegPixelDecoder final : public dicom::PixelDecoder {
 public:
  bool Reads(const dicom::TS& syntax) const override {
    return syntax.IsEncapsulated() && !syntax.IsRLE() && !ReadsJpegLsLossless(syntax);
  }
  bool FramesFit(const dicom::TS& syntax, const DicomFragmentList& fragments, int32_t rows, int32_t columns,
                 int32_t bits, int32_t samples, int32_t frames) const override {
    const EncodedFamily family = syntax.IsJpeg2000() ? EncodedFamily::kJpeg2000 : EncodedFamily::kJpeg;
    return DicomEncodedFramesFit(fragments, family, rows, columns, bits, samples, frames);
  }
  bool Decode(const dicom::TS& syntax, uint8_t* out, uint32_t outSize, const DicomFragmentList& fragments,
              int32_t rows, int32_t columns, int32_t bits, int32_t samples, int32_t frames) const override {
    return DicomJpegDecode(out, outSize, fragments, rows, columns, bits, samples, frames,
                           syntax.IsJpeg2000() ? 1 : 0);
  }
};

class JpegPixelEncoder final : public dicom::PixelEncoder {
 public:
  const char* EncodedSyntax(int32_t bits, uint8_t isJpeg2000, uint8_t quality) const override {
    return DicomJpegEncodedSyntax(bits, isJpeg2000, quality);
  }
  bool IsLossy(int32_t bits, uint8_t isJpeg2000, uint8_t quality) const override {
    return DicomJpegEncodeIsLossy(bits, isJpeg2000, quality);
  }
  bool Encode(DicomFragmentList& out, const uint8_t* image, uint32_t imageSize, int32_t rows, int32_t columns,
              int32_t bits, int32_t samples, int32_t frames, uint8_t isJpeg2000, uint8_t quality,
              uint8_t isSigned) const override {
    return DicomJpegEncode(out, image, imageSize, rows, columns, bits, samples, frames, isJpeg2000, quality,
                           isSigned);
  }
  void ConvertYbrToRgb(uint8_t* pixels, int32_t columns, int32_t rows, int32_t frames, int32_t bitsAllocated,
                       int32_t bitsStored) const override {
    if (bitsAllocated == 8)
      ConvertYBRToRGB(pixels, columns, rows, frames);
    else
      ConvertYBRToRGB16(pixels, columns, rows, frames, bitsStored);
  }
};

const FamilyPixelDecoder kRLEPixelDecoder{ReadsRLE, EncodedFamily::kRLE, DicomRLEDecode};
// Lossless JPEG-LS through CharLS alone. Near-lossless streams go to the JPEG family's decoder,
// which picks CharLS by the start-of-frame marker.
const FamilyPixelDecoder kJpegLsPixelDecoder{ReadsJpegLsLossless, EncodedFamily::kJpeg, DicomJpegLsDecode};
const JpegPixelDecoder kJpegPixelDecoder{};
const JpegPixelEncoder kJpegPixelEncoder{};

struct CodecRegistration {
  CodecRegistration() {
    dicom::RegisterPixelDecoder(kRLEPixelDecoder);
    dicom::RegisterPixelDecoder(kJpegLsPixelDecoder);
    dicom::RegisterPixelDecoder(kJpegPixelDecoder);
    dicom::RegisterPixelEncoder(kJpegPixelEncoder);
  }
};

const CodecRegistration kCodecRegistration{};

}  // namespace

// The symbol the link option names, so that the linker keeps this file.
extern "C" void DicomJpgRegistersCodecs() {}
