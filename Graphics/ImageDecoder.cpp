#include "ImageDecoder.h"

#include <cairo.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "PictureFormat.h"

namespace {

// Fed to the loader in pieces: once the header was refused, the rest is not even handed over.
constexpr size_t kFeedChunk = 64 * 1024;

bool OverCap(int width, int height, const LPictureCap& cap) {
  return width <= 0 || height <= 0 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > cap.maxPixels;
}

struct SizeCheck {
  const LPictureCap* cap;
  bool refused = false;
};

// Told the picture's size before its pixels are allocated: a size over the cap asks the loader for
// a picture of no size, which stops it before it allocates anything, and marks it refused.
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  if (!OverCap(width, height, *check->cap)) return;
  check->refused = true;
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// The loader's rows (RGB or RGBA) into a surface of Cairo's native-order words. Straight alpha is
// premultiplied here; rows that come premultiplied already (TIFF, through its library's RGBA
// reading) are taken as they are.
LDecodedImage FromPixbuf(GdkPixbuf* pixbuf, bool premultiplied, const LPictureCap& cap) {
  LDecodedImage image;
  if (!pixbuf) return image;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (OverCap(width, height, cap) || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < (alpha ? 4 : 3))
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
      if (a != 255 && !premultiplied) {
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

// The whole file, or nothing when it cannot be read, is larger than the cap or is no regular file.
// The open does not wait: a FIFO (or a device) named like a picture would otherwise block it until
// a writer comes, and is refused by the check that follows.
bool ReadCappedFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info{};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= maxBytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

LDecodedImage DecodeImageFile(const std::string& path, const LPictureCap& cap) {
  // Read as the same bytes a stream would hold: a file decodes exactly as its content in memory.
  std::vector<uint8_t> bytes;
  if (!ReadCappedFile(path, cap.maxBytes, bytes)) return {};
  return DecodeImageData(bytes.data(), bytes.size(), cap);
}

LDecodedImage DecodeImageData(const uint8_t* data, size_t size, const LPictureCap& cap) {
  if (!data || size == 0 || size > cap.maxBytes) return {};
  const char* format = PictureLoaderName(data, size);
  if (!format || !PictureIsComplete(format, data, size)) return {};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(format, nullptr);
  if (!loader) return {};
  SizeCheck check{&cap};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &check);
  bool written = true;
  for (size_t done = 0; written && !check.refused && done < size; done += kFeedChunk)
    written = gdk_pixbuf_loader_write(loader, data + done, std::min(kFeedChunk, size - done), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  LDecodedImage image;
  if (written && closed && !check.refused)
    image = FromPixbuf(gdk_pixbuf_loader_get_pixbuf(loader), std::strcmp(format, "tiff") == 0, cap);
  g_object_unref(loader);
  return image;
}
