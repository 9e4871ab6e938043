// dicom::ImageInfo: one image held in memory: its geometry, sample layout, photometric
// interpretation, byte order and pixel bytes (one buffer, or a list of encoded fragment
// streams). The grayscale print client keeps one per image box and builds the box's image
// attributes from it.
//
// The record owns its buffer and its fragment streams alone: it can be moved but not copied, so
// two records never release the same memory. A moved-from record is back at its defaults.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "SysUtils/Stream.h"

namespace dicom {

// Releases memory that came from the C allocator (malloc, calloc, realloc).
struct CFree {
  void operator()(void* p) const noexcept { std::free(p); }
};
using CBuffer = std::unique_ptr<uint8_t[], CFree>;

// The plain values of an image record, with their defaults.
struct ImageLayout {
  uint32_t rows = 0;             // (0028,0010)
  uint32_t columns = 0;          // (0028,0011)
  uint32_t bitsAllocated = 8;    // (0028,0100)
  uint32_t bitsStored = 8;       // (0028,0101)
  uint32_t highBit = 7;          // (0028,0102)
  uint32_t samplesPerPixel = 1;  // (0028,0002)
  uint32_t frames = 1;
  int32_t reserved1 = -1;            // nothing reads it; Clear resets it
  uint32_t pixelRepresentation = 0;  // (0028,0103): 0 unsigned, 1 signed
  uint32_t photometric = 1;          // a code of PhotometricToName; 1 is MONOCHROME2
  int32_t byteOrder = 1234;          // 1234 little endian, 4321 big endian
  uint32_t reserved2 = 0;            // nothing reads it; Clear resets it
  uint32_t pixelLength = 0;          // bytes in pixels
};

struct ImageInfo : ImageLayout {
  ImageInfo() = default;
  ~ImageInfo() = default;
  ImageInfo(const ImageInfo&) = delete;
  ImageInfo& operator=(const ImageInfo&) = delete;
  ImageInfo(ImageInfo&& other) noexcept;
  ImageInfo& operator=(ImageInfo&& other) noexcept;

  // Frees the pixels and the fragment streams and puts every field back to its default; a fresh
  // record stays as it is.
  void Clear() noexcept;

  CBuffer pixels;                                   // allocated with the C allocator
  std::vector<std::unique_ptr<LStream>> fragments;  // encoded fragments, one stream each
};

}  // namespace dicom
