// Native pixel data on its way into a codec: a copy of a set's frames (copied, or decoded from
// fragments) together with attributes that describe the copy as it is now, and the conversions
// that make it what the encoders take (colour by pixel, RGB for colour, samples within their
// stored bits).
#pragma once

#include <cstdint>
#include <memory>

#include "PixelAttributes.h"
#include "SysUtils/MemoryStream.h"

namespace dicom {

class PixelEncoder;

struct NativeImage {
  PixelAttributes a;  // planar 1 here means the copy holds its frames plane by plane
  int32_t frames = 0;
  std::unique_ptr<LMemoryStream> pixels;
};

// Copies the set's native frames (at least one) into image.pixels, in little-endian words; a
// YBR_FULL_422 image is widened to YBR_FULL. False (logged) when the Pixel Data is shorter than
// the attributes say.
bool CopyNative(DataSet& set, int32_t byteOrder, NativeImage& image);
// The same for count frames from frame first (all frames when count is 0; a YBR_FULL_422 image only
// whole): image.frames is count. The Pixel Data is checked against the whole image.
bool CopyNativeFrames(DataSet& set, int32_t byteOrder, NativeImage& image, int32_t first, int32_t count);

// Decodes the set's encapsulated frames into image.pixels; frames without a Number of Frames value
// are counted from the fragments. The frame count and every frame's header are checked against
// the attributes before the image is allocated; frames take the sample width of Bits Allocated. Afterwards image.a describes the decoded copy: JPEG and JPEG
// 2000 decoders hand out RGB by pixel for YCbCr data, RLE hands out planes.
bool DecodeEncapsulated(DataSet& set, const TS& syntax, NativeImage& image);

// Colour planes to colour by pixel, YCbCr to RGB, palette indices to RGB, MONOCHROME2 samples held
// to their stored bits. False (logged) when a palette cannot be applied.
bool PrepareForEncoder(DataSet& set, int32_t byteOrder, const PixelEncoder& encoder, NativeImage& image);

}  // namespace dicom
