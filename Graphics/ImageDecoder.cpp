#include "ImageDecoder.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

// The largest picture decoded: 2^27 pixels (512 MiB as 32-bit pixels), far above any device image.
constexpr uint64_t kMaxPixels = uint64_t(1) << 27;

bool TooLarge(int width, int height) {
  return width <= 0 || height <= 0 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels;
}

// Told the picture's size before its pixels are allocated: a size beyond the limit asks the loader
// for a picture of no size, which stops it before it allocates anything, and marks it refused.
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer refused) {
  if (!TooLarge(width, height)) return;
  *static_cast<bool*>(refused) = true;
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// The loader's rows (RGB or RGBA, straight alpha) into a surface of Cairo's native-order words.
LDecodedImage FromPixbuf(GdkPixbuf* pixbuf) {
  LDecodedImage image;
  if (!pixbuf) return image;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (TooLarge(width, height) || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < (alpha ? 4 : 3))
    return image;
  cairo_surface_t* surface = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return image;
  }
  cairo_surface_flush(surface);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const guchar* in = pixels + static_cast<size_t>(y) * rowstride;
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x, in += channels) {
      uint32_t r = in[0], g = in[1], b = in[2], a = alpha ? in[3] : 255;
      if (a != 255) {
        r = (r * a + 127) / 255;
        g = (g * a + 127) / 255;
        b = (b * a + 127) / 255;
      }
      out[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  image.surface = surface;
  image.hasAlpha = alpha;
  return image;
}

}  // namespace

LDecodedImage DecodeImageFile(const std::string& path) {
  // The header first: a picture larger than the limit is not decoded at all.
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height) || TooLarge(width, height)) return {};
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  LDecodedImage image = FromPixbuf(pixbuf);
  if (pixbuf) g_object_unref(pixbuf);
  return image;
}

LDecodedImage DecodeImageData(const uint8_t* data, size_t size) {
  if (!data || size == 0) return {};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool refused = false;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &refused);
  LDecodedImage image;
  const bool written = gdk_pixbuf_loader_write(loader, data, size, nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (written && closed && !refused) image = FromPixbuf(gdk_pixbuf_loader_get_pixbuf(loader));
  g_object_unref(loader);
  return image;
}
