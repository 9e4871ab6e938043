/*
 * Writes a bitmap's cairo surface, or a device context's pixels through a temporary one, as PNG;
 * empty images and cairo errors give false.
 */
#include "PngOutput.h"

#include <cairo.h>

bool SaveBitmapPng(LBitmap& bitmap, const std::string& path) {
  if (bitmap.IsEmpty()) return false;
  bitmap.UnlockBits();
  return cairo_surface_write_to_png(bitmap.GetSurface(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

bool SaveDeviceContextPng(LDeviceContext& dc, const std::string& path) {
  if (dc.Width() <= 0 || dc.Height() <= 0) return false;
  // Cairo borrows these pixels without copying and ignores each one's top byte; it takes the
  // stride in bytes, so 60 pixels become 240.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(dc.Pixels()),
                                                                 CAIRO_FORMAT_RGB24, dc.Width(), dc.Height(), dc.Stride() * 4);
  const bool saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return saved;
}
