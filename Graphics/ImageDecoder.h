// Decoding of PNG, JPEG, BMP, GIF (first frame) and TIFF pictures into image surfaces, through
// Debian's image loader library. Pictures with an alpha channel become premultiplied ARGB
// surfaces, others opaque RGB surfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

struct LDecodedImage {
  cairo_surface_t* surface = nullptr;  // null when the data did not decode; owned by the caller
  bool hasAlpha = false;
};

LDecodedImage DecodeImageFile(const std::string& path);
LDecodedImage DecodeImageData(const uint8_t* data, size_t size);
