// What a caller lets one picture cost, checked before any pixel is decoded: the encoded size, and
// the pixel count its header announces. Each caller sets its own: a QR image is small, a device
// image large.
#pragma once

#include <cstdint>

struct LPictureCap {
  uint64_t maxBytes;
  uint64_t maxPixels;
};
