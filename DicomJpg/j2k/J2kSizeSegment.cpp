// The SIZ segment of a bare JPEG 2000 code-stream, checked against the frame it should hold.
#include "DicomJpg/DicomJpeg2k.h"

namespace {

uint32_t BigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

// The codec sets up every tile while it reads the header, so a forged grid of millions of tiles
// would cost seconds before any check after the header could refuse it.
bool DicomJpeg2kSizeFits(const DicomFragment& fragment, int32_t rows, int32_t columns, int32_t samples) {
  const uint8_t* p = fragment.first;
  if (!p || fragment.second < 4 || p[0] != 0xFF || p[1] != 0x4F || p[2] != 0xFF || p[3] != 0x51) return true;
  if (fragment.second < 4 + 38) return false;
  const uint8_t* siz = p + 6;  // after SOC, the SIZ marker and its length
  const uint64_t xsiz = BigEndian32(siz + 2), ysiz = BigEndian32(siz + 6);
  const uint64_t x0 = BigEndian32(siz + 10), y0 = BigEndian32(siz + 14);
  const uint64_t xt = BigEndian32(siz + 18), yt = BigEndian32(siz + 22);
  const uint64_t xt0 = BigEndian32(siz + 26), yt0 = BigEndian32(siz + 30);
  const uint32_t components = static_cast<uint32_t>(siz[34] << 8 | siz[35]);
  if (rows <= 0 || columns <= 0 || xsiz <= x0 || ysiz <= y0 || xsiz - x0 != static_cast<uint64_t>(columns) ||
      ysiz - y0 != static_cast<uint64_t>(rows) || components != static_cast<uint32_t>(samples) || xt == 0 ||
      yt == 0 || xt0 > x0 || yt0 > y0)
    return false;
  const uint64_t tiles = ((xsiz - xt0 + xt - 1) / xt) * ((ysiz - yt0 + yt - 1) / yt);
  return tiles <= static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
}
