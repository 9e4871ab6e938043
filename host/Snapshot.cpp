#include "Snapshot.h"

#include <cairo.h>

bool SaveDeviceContextPng(const LDeviceContext& dc, const std::string& path) {
  if (dc.Width() <= 0 || dc.Height() <= 0) return false;
  // The context's pixels are 32-bit native-order xRGB rows, what Cairo's RGB24 format holds; the
  // window image is opaque, so its unused alpha byte is ignored.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(dc.Pixels())), CAIRO_FORMAT_RGB24, dc.Width(), dc.Height(),
      dc.Stride() * 4);
  const bool saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return saved;
}
