// Vendor image files (JPEG, TIFF, PNG, BMP) to one 8-bit grey JPEG stream, the pixel data of the
// 2D converters. 16-bit grey TIFF is spread over the grey scale by the range its samples use.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "DicomJpg/DicomJpegCodec.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Canvas.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "WideGreyTiff.h"

namespace {

// Above 1920 x 1920 pixels an image is scaled down to about that many.
constexpr double kMaxPixels = 3686400.0;
// The end of a JPEG file looked at for its end-of-image marker.
constexpr std::streamoff kJpegTailBytes = 4096;

int32_t EvenUp(int32_t n) { return (n % 2) ? n + 1 : n; }
int32_t EvenDown(int32_t n) { return (n % 2) ? n - 1 : n; }

// Device images: a panoramic or cephalometric picture of a few tens of megapixels at most.
constexpr LPictureCap kDeviceImageCap{uint64_t{256} << 20, uint64_t{1} << 25};

// A blank 24-bit bitmap of the given size.
void MakeBlank(LBitmap& bitmap, int32_t width, int32_t height) {
  bitmap.SetWidth(static_cast<uint32_t>(width));
  bitmap.SetHeight(static_cast<uint32_t>(height));
  bitmap.SetPixelFormat(PixelFormat24bppRGB);
}

// A JPEG file cut short: the decoder fills what is missing with grey and calls it a success, so
// the end-of-image marker is looked for (after any padding of zero bytes some writers add).
bool IsTruncatedJpeg(const WideString& path) {
  std::ifstream in(ToOsPath(path), std::ios::binary);
  char start[2] = {};
  if (!in.read(start, 2) || static_cast<uint8_t>(start[0]) != 0xFF || static_cast<uint8_t>(start[1]) != 0xD8) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  const std::streamoff tail = std::min<std::streamoff>(length, kJpegTailBytes);
  std::string bytes(static_cast<size_t>(tail), '\0');
  in.seekg(length - tail);
  if (!in.read(bytes.data(), tail)) return true;
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return bytes.size() < 2 || static_cast<uint8_t>(bytes[bytes.size() - 2]) != 0xFF ||
         static_cast<uint8_t>(bytes.back()) != 0xD9;
}

}  // namespace

bool LMonitorDev::ImageToGrayJpeg(WideString path, LStream* out, int32_t* size) {
  // A device's folder can hold a FIFO named like a picture: each reader below would wait on it.
  if (!IsRegularFile(path)) {
    if (FileExists(path)) Log(2, u"LMonitorDev::ImageToGrayJpeg", u"not a regular file: " + path);
    return false;
  }
  if (IsTruncatedJpeg(path)) {
    Log(2, u"LMonitorDev::ImageToGrayJpeg", u"the JPEG file is cut short: " + path);
    return false;
  }
  LBitmap source;
  // The loader answers true for a file it cannot decode; such a file leaves the bitmap 0 by 0.
  if (!LoadWideGreyTiff(path, source) && !source.LoadFromFile(path, kDeviceImageCap)) return false;
  if (source.GetWidth() == 0 || source.GetHeight() == 0) return false;
  const int32_t width = static_cast<int32_t>(source.GetWidth());
  const int32_t height = static_cast<int32_t>(source.GetHeight());
  const double pixels = static_cast<double>(width) * static_cast<double>(height);

  LMemoryStream grey(8192);
  int32_t newWidth = width, newHeight = height;
  if (pixels > kMaxPixels) {
    const double factor = 1920.0 / std::sqrt(pixels);
    newWidth = EvenUp(static_cast<int32_t>(width * factor));
    newHeight = EvenUp(static_cast<int32_t>(height * factor));
    Log(1, u"ConvertImageToDicom",
        u"ImageSize:" + WideString(width) + u"x" + WideString(height) + u"->" + WideString(newWidth) + u"x" +
            WideString(newHeight));
    LBitmap scaled;
    MakeBlank(scaled, newWidth, newHeight);
    scaled.GetCanvas()->DrawImage(LRect(0, 0, newWidth, newHeight), &source, 1.0f);
    scaled.GetGrayData(grey);
  } else {
    newWidth = EvenDown(width);
    newHeight = EvenDown(height);
    if (newWidth == width && newHeight == height) {
      source.GetGrayData(grey);
    } else {
      // Cuts the odd last column and/or row.
      LBitmap cropped;
      MakeBlank(cropped, newWidth, newHeight);
      cropped.GetCanvas()->DrawImage(0, 0, &source, 1.0f);
      cropped.GetGrayData(grey);
    }
  }
  size[0] = newWidth;
  size[1] = newHeight;
  if (newWidth <= 0 || newHeight <= 0) return false;

  DicomFragmentList frames;
  if (!DicomJpegEncode(frames, grey.Memory(), static_cast<uint32_t>(grey.GetSize()), newHeight, newWidth, 8, 1, 1, 0, 70))
    return false;
  if (frames.empty()) return false;
  out->SetSize(0);
  out->SetPosition(0);
  out->Write(frames[0].first, frames[0].second);
  out->SetPosition(0);
  ReleaseFragments(frames);
  return true;
}
