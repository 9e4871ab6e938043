// Decoding of PNG, JPEG, BMP, GIF (first frame), TIFF and ICO pictures, told by their first bytes,
// into image surfaces through Debian's image loader library. Pictures with an alpha channel become
// premultiplied ARGB surfaces, others opaque RGB surfaces. A picture over the caller's cap, of
// another format, or incomplete decodes to nothing; a file and the same bytes in memory decode alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Graphics/PictureCap.h"

typedef struct _cairo_surface cairo_surface_t;

struct LDecodedImage {
  cairo_surface_t* surface = nullptr;  // null when the data did not decode; owned by the caller
  bool hasAlpha = false;
};

LDecodedImage DecodeImageFile(const std::string& path, const LPictureCap& cap);
LDecodedImage DecodeImageData(const uint8_t* data, size_t size, const LPictureCap& cap);
