/*
 * Turns a 16-bit grey TIFF into a 24-bit grey bitmap. The loader opens the file and has every
 * sample read into memory first, because the scale depends on the smallest and largest sample of
 * the whole picture. A second walk then maps each sample to one grey byte. The bitmap is first
 * touched after the read has succeeded.
 */
#include "WideGreyTiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "Graphics/Bitmap.h"
#include "SysUtils/Paths.h"

namespace {

// The largest picture read: far above any device image (as the general loader's limit).
constexpr uint64_t kMaxPixels = uint64_t(1) << 27;

// libtiff reports warnings and errors on standard error by default; a file it cannot read is a
// plain false here.
void Quiet(const char*, const char*, va_list) {}

bool ReadSamples(TIFF* tiff, uint32_t& width, uint32_t& height, std::vector<uint16_t>& samples) {
  uint16_t bits = 0, perPixel = 1, format = SAMPLEFORMAT_UINT;
  // The size tags have no default, so a file without them is refused; the tags below fall back to
  // the TIFF defaults.
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) return false;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &perPixel);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  if (bits != 16 || perPixel != 1 || format != SAMPLEFORMAT_UINT || TIFFIsTiled(tiff)) return false;
  // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
  if (width == 0 || height == 0 || static_cast<uint64_t>(width) * height > kMaxPixels) return false;
  // Each scanline is read straight into the vector, so its size must be exactly width samples of
  // two bytes.
  if (static_cast<uint64_t>(TIFFScanlineSize(tiff)) != uint64_t{width} * 2) return false;
  samples.resize(static_cast<size_t>(width) * height);
  for (uint32_t row = 0; row < height; ++row)
    if (TIFFReadScanline(tiff, samples.data() + static_cast<size_t>(row) * width, row, 0) < 0) return false;
  return true;
}

}  // namespace

bool LoadWideGreyTiff(const WideString& path, LBitmap& bitmap) {
  // Set before the open, which may itself report errors.
  TIFFSetWarningHandler(Quiet);
  TIFFSetErrorHandler(Quiet);
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(ToOsPath(path).c_str(), "r"), TIFFClose);
  if (!tiff) return false;
  uint32_t width = 0, height = 0;
  std::vector<uint16_t> samples;
  if (!ReadSamples(tiff.get(), width, height, samples)) return false;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  // The size check rules out an empty vector, so both iterators can be read. A picture of one
  // single value gets span 1 instead of a division by zero.
  const uint32_t floor = *low, span = std::max<uint32_t>(1, *high - *low);

  bitmap.SetWidth(width);
  bitmap.SetHeight(height);
  bitmap.SetPixelFormat(PixelFormat24bppRGB);
  bitmap.LockBits();
  uint8_t* scan0 = bitmap.GetScan0();
  const int32_t stride = bitmap.GetStride();
  if (scan0 == nullptr) return false;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* out = scan0 + static_cast<int64_t>(y) * stride;
    const uint16_t* in = samples.data() + static_cast<size_t>(y) * width;
    for (uint32_t x = 0; x < width; ++x, out += 3) {
      // Half the span is added to round to the nearest grey. With samples 0 to 4095, 2048 gives
      // (522240 + 2047) / 4095 = 128. The largest product, 65535 * 255, fits 32 bits.
      uint32_t grey = (static_cast<uint32_t>(in[x] - floor) * 255 + span / 2) / span;
      if (photometric == PHOTOMETRIC_MINISWHITE) grey = 255 - grey;
      out[0] = out[1] = out[2] = static_cast<uint8_t>(grey);
    }
  }
  bitmap.UnlockBits();
  return true;
}
