// The image attributes pixel compression and decompression work from, read once from a data set,
// and the frame list of encapsulated Pixel Data handed to the codec front ends.
#pragma once

#include <cstdint>
#include <vector>

#include "DicomSet/FragmentList.h"
#include "SysUtils/Strings.h"

class LDicomElement;

namespace dicom {

class DataSet;
class TS;

inline constexpr uint32_t kModalityTag = 0x00080060;
inline constexpr uint32_t kSamplesPerPixelTag = 0x00280002;
inline constexpr uint32_t kPhotometricTag = 0x00280004;
inline constexpr uint32_t kPlanarConfigurationTag = 0x00280006;
inline constexpr uint32_t kNumberOfFramesTag = 0x00280008;
inline constexpr uint32_t kRowsTag = 0x00280010;
inline constexpr uint32_t kColumnsTag = 0x00280011;
inline constexpr uint32_t kBitsAllocatedTag = 0x00280100;
inline constexpr uint32_t kBitsStoredTag = 0x00280101;
inline constexpr uint32_t kHighBitTag = 0x00280102;
inline constexpr uint32_t kPixelRepresentationTag = 0x00280103;
inline constexpr uint32_t kRedPaletteDescriptorTag = 0x00281101;
inline constexpr uint32_t kRedPaletteDataTag = 0x00281201;
inline constexpr uint32_t kLossyCompressionTag = 0x00282110;
inline constexpr uint32_t kLossyRatioTag = 0x00282112;
inline constexpr uint32_t kLossyMethodTag = 0x00282114;

// What the set says about its image; absent numbers read as 0.
struct PixelAttributes {
  AnsiString modality;     // upper-cased
  AnsiString photometric;  // as stored, trailing blanks removed
  int32_t samples = 0;
  int32_t planar = 0;
  int32_t frames = 0;  // 0 when (0028,0008) has no value
  int32_t rows = 0;
  int32_t columns = 0;
  int32_t bitsAllocated = 0;
  int32_t bitsStored = 0;
  int32_t highBit = 0;
  int32_t pixelRepresentation = 0;

  // Whole bytes per sample; 0 for a Bits Allocated the codecs cannot take (not 8, 16 or 32).
  uint32_t BytesPerSample() const;
  // Bytes of frames native frames (64-bit; 0 when a count is not positive).
  uint64_t ImageBytes(int32_t frameCount) const;
};

PixelAttributes ReadPixelAttributes(DataSet& set);

// The frames of encapsulated Pixel Data as the decoders want them: entry i is the whole of frame
// i. Fragments are taken one per frame when their count matches; a single frame spread over
// several fragments is joined; several frames spread over more fragments are split where a
// fragment starts a new code-stream (JPEG SOI or JPEG 2000 SOC). RLE frames are always one
// fragment each.
class EncapsulatedFrames {
 public:
  // frames 0 takes one frame per fragment. False (logged) when the fragments cannot be split
  // into that many frames.
  bool Collect(LDicomElement* pixelData, int32_t frames, const TS& syntax);
  const DicomFragmentList& List() const { return list_; }
  size_t FragmentCount() const { return fragments_.size(); }

 private:
  void Join(size_t first, size_t end);

  DicomFragmentList fragments_;
  DicomFragmentList list_;
  std::vector<std::vector<uint8_t>> joined_;
};

// Decodes the frames into out (size bytes) with the decoder the syntax calls for. On failure logs
// "Decompression failed." under the decoder's tag and answers false.
bool DecodeFrames(const TS& syntax, uint8_t* out, uint32_t size, const DicomFragmentList& frames,
                  const PixelAttributes& a, int32_t frameCount);

}  // namespace dicom
