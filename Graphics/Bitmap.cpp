/*
 * Wraps a cairo image surface as a bitmap that can be loaded, drawn on through a canvas, accessed
 * as raw rows, and exported as gray bytes or a DIB. LockBits exposes the pixels, using a packed
 * 24-bit copy for RGB24 surfaces, and UnlockBits carries changes back. Drawing and raw access
 * therefore alternate: GetCanvas unlocks first, and LockBits flushes pending drawing. Clear drops
 * surface, canvas and lock together but leaves the width and height to its callers.
 */
#include "Graphics/Bitmap.h"

#include <cairo.h>

#include <cstring>

#include "Graphics/Canvas.h"
#include "Graphics/DibStream.h"
#include "ImageDecoder.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

namespace {

// Rounds a row of 3-byte pixels up to a multiple of 4: width 5 needs 15 bytes and gets 16.
int32_t Stride24(uint32_t width) { return static_cast<int32_t>((width * 3 + 3) & ~3u); }

}  // namespace

LBitmap::~LBitmap() { Clear(); }

// Takes over the surface without releasing an earlier one, so callers run Clear or detach the old
// one first. A null surface sets the size to 0 by 0 and returns false.
bool LBitmap::Adopt(cairo_surface_t* surface, uint32_t format) {
  surface_ = surface;
  pixelFormat_ = format;
  width_ = surface ? static_cast<uint32_t>(cairo_image_surface_get_width(surface)) : 0;
  height_ = surface ? static_cast<uint32_t>(cairo_image_surface_get_height(surface)) : 0;
  return surface != nullptr;
}

bool LBitmap::LoadFromFile(const WideString& path, const LPictureCap& cap) {
  try {
    Clear();
    const LDecodedImage image = DecodeImageFile(ToOsPath(path), cap);
    // A file that does not decode leaves a 0 by 0 bitmap; callers test the size.
    Adopt(image.surface, image.hasAlpha ? PixelFormat32bppARGB : PixelFormat24bppRGB);
    return true;
  } catch (const std::exception& e) {
    LogException(e, "Bitmap", __LINE__);
  } catch (...) {
    Log(2, u"LBitmap::LoadFromFile", u"An unknown exception error!");
  }
  return false;
}

// Unlike LoadFromFile, this returns false when the data does not decode or when either side is 0,
// and it leaves an empty 0 by 0 bitmap in that case.
bool LBitmap::LoadFromStream(LStream& stream, const LPictureCap& cap) {
  try {
    Clear();
    // Memory streams are read in place; others are copied once.
    LMemoryStream copy(8192);
    LMemoryStream* memory = nullptr;
    if (stream.StreamType() == kMemoryStreamType) {
      // The cast relies on StreamType alone, so only LMemoryStream and classes derived from it may
      // report this type.
      memory = static_cast<LMemoryStream*>(&stream);
    } else if (stream.GetSize() > cap.maxBytes) {
      width_ = height_ = 0;
      return false;  // not even copied
    } else {
      stream.SetPosition(0);
      copy.CopyFrom(stream, 0);
      memory = &copy;
    }
    memory->SetPosition(0);
    const LDecodedImage image = DecodeImageData(memory->Memory(), static_cast<size_t>(memory->GetSize()), cap);
    if (Adopt(image.surface, image.hasAlpha ? PixelFormat32bppARGB : PixelFormat24bppRGB) && width_ && height_) return true;
    Clear();
    width_ = height_ = 0;
    return false;
  } catch (const std::exception& e) {
    LogException(e, "Bitmap", __LINE__);
  } catch (...) {
    Log(2, u"LBitmap::LoadFromStream", u"An unknown exception error!");
  }
  return false;
}

void LBitmap::MoveFrom(LBitmap& other) {
  if (&other == this) return;
  Clear();
  // Writes pending changes in locked rows back to the surface before it changes hands.
  other.UnlockBits();
  Adopt(other.surface_, other.pixelFormat_);
  // Detached before Clear, which would otherwise destroy the surface this bitmap has just adopted.
  other.surface_ = nullptr;
  other.Clear();
  other.width_ = other.height_ = 0;
}

void LBitmap::MakeBlank() {
  // Nothing is created until both sides are known: on an empty bitmap SetWidth(100) only records
  // the width, and SetHeight(50) then creates the 100 by 50 image.
  if (width_ == 0 || height_ == 0) return;
  // New pixels are 0: transparent black, or black for 24 bits.
  cairo_surface_t* surface = cairo_image_surface_create(
      pixelFormat_ == PixelFormat24bppRGB ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, static_cast<int>(width_),
      static_cast<int>(height_));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  const uint32_t width = width_, height = height_;
  Clear();
  Adopt(surface, pixelFormat_);
  width_ = width;
  height_ = height;
}

// MakeBlank runs even when the width is unchanged, so setting a size replaces the current picture
// with a blank one.
void LBitmap::SetWidth(uint32_t width) {
  if (width != width_) Clear();
  width_ = width;
  MakeBlank();
}

void LBitmap::SetHeight(uint32_t height) {
  if (height != height_) Clear();
  height_ = height;
  MakeBlank();
}

// The only conversion is to 24-bit RGB, whatever format is passed in; a bitmap already in that
// format is left alone.
void LBitmap::SetPixelFormat(uint32_t format) {
  if (pixelFormat_ == PixelFormat24bppRGB) return;
  if (surface_) {
    // Locked rows may hold newer pixels than the surface, so they must be written back before it
    // is painted onto the new one.
    UnlockBits();
    cairo_surface_t* converted = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width_), static_cast<int>(height_));
    // The old picture over the new image's black, at full opacity.
    cairo_t* cr = cairo_create(converted);
    cairo_set_source_surface(cr, surface_, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The canvas belongs to the old surface and goes before it. Pointers from an earlier GetCanvas
    // are invalid from here on; the next call creates a new canvas.
    delete canvas_;
    canvas_ = nullptr;
    cairo_surface_destroy(surface_);
    surface_ = converted;
  }
  pixelFormat_ = PixelFormat24bppRGB;
}

// The bitmap owns the returned canvas. Without a surface the caller gets a shared empty canvas and
// not null.
LCanvas* LBitmap::GetCanvas() {
  if (!surface_) return &LCanvas::Empty();
  UnlockBits();
  if (!canvas_) canvas_ = new LCanvas(this);
  return canvas_;
}

void LBitmap::LockBits() {
  if (locked_ || !surface_) return;
  // cairo may hold back drawing, so it must be flushed before the pixel memory is accessed
  // directly.
  cairo_surface_flush(surface_);
  unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  if (cairo_image_surface_get_format(surface_) == CAIRO_FORMAT_RGB24) {
    // Handed out as 24-bit blue, green, red rows, each padded to 4 bytes.
    lockedStride_ = Stride24(width_);
    lockedRows_.assign(static_cast<size_t>(lockedStride_) * height_, 0);
    for (uint32_t y = 0; y < height_; ++y) {
      const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      uint8_t* out = lockedRows_.data() + static_cast<size_t>(y) * lockedStride_;
      for (uint32_t x = 0; x < width_; ++x, out += 3) {
        // An RGB24 pixel is a 32-bit word with red in bits 16 to 23, so 0x00112233 is stored as
        // the bytes 33, 22, 11 in hex.
        out[0] = static_cast<uint8_t>(in[x]);
        out[1] = static_cast<uint8_t>(in[x] >> 8);
        out[2] = static_cast<uint8_t>(in[x] >> 16);
      }
    }
    lockedScan0_ = lockedRows_.data();
  } else {
    // Other formats are exposed in place, so the caller's writes go directly into the surface.
    lockedStride_ = stride;
    lockedScan0_ = data;
  }
  locked_ = true;
}

void LBitmap::UnlockBits() {
  if (!locked_) return;
  locked_ = false;
  if (!surface_) return;
  // Equal pointers mean that the 24-bit copy was handed out and has to be packed back into 32-bit
  // words; otherwise the surface already holds the changes.
  if (lockedScan0_ == lockedRows_.data()) {
    unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    for (uint32_t y = 0; y < height_; ++y) {
      const uint8_t* in = lockedRows_.data() + static_cast<size_t>(y) * lockedStride_;
      auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (uint32_t x = 0; x < width_; ++x, in += 3)
        out[x] = 0xFF000000u | static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[0];
    }
    lockedRows_.clear();
  }
  // Tells cairo that its pixels were changed from outside, so that it drops anything it has cached
  // from them.
  cairo_surface_mark_dirty(surface_);
  lockedScan0_ = nullptr;
  lockedStride_ = 0;
}

// Asking for the stride or the first row locks the bitmap and leaves it locked. Changes made to a
// 24-bit copy reach the surface only at UnlockBits.
int32_t LBitmap::GetStride() {
  LockBits();
  return locked_ ? lockedStride_ : 0;
}

uint8_t* LBitmap::GetScan0() {
  LockBits();
  return locked_ ? lockedScan0_ : nullptr;
}

// Writes one byte per pixel, top row first and without row padding. Red 100, green 150 and blue
// 200 give 30 + 88.5 + 22 = 140.5, cut to 140.
void LBitmap::GetGrayData(LStream& out) {
  if (!surface_) return;
  // This changes the bitmap itself: alpha is lost, and a picture locked in another format is
  // written back and unlocked. The locked branch below is thus reached only when the format was
  // 24-bit already.
  SetPixelFormat(PixelFormat24bppRGB);
  const uint64_t size = static_cast<uint64_t>(width_) * height_;
  out.SetSize(size);
  out.SetPosition(0);
  std::vector<uint8_t> row(width_);
  // The products of each channel, looked up: the same doubles as multiplying pixel by pixel.
  double green[256], red[256], blue[256];
  for (int v = 0; v < 256; ++v) {
    green[v] = v * 0.59;
    red[v] = v * 0.3;
    blue[v] = v * 0.11;
  }
  if (!locked_) {
    // Unlocked, the image's own 32-bit words are the picture: read without the 24-bit copy.
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    for (uint32_t y = 0; y < height_; ++y) {
      const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (uint32_t x = 0; x < width_; ++x)
        row[x] = static_cast<uint8_t>((green[(in[x] >> 8) & 0xFF] + red[(in[x] >> 16) & 0xFF]) + blue[in[x] & 0xFF]);
      out.Write(row.data(), width_);
    }
    return;
  }
  for (uint32_t y = 0; y < height_; ++y) {
    const uint8_t* p = lockedScan0_ + static_cast<size_t>(y) * lockedStride_;
    for (uint32_t x = 0; x < width_; ++x, p += 3) row[x] = static_cast<uint8_t>((green[p[1]] + red[p[2]]) + blue[p[0]]);
    out.Write(row.data(), width_);
  }
}

void LBitmap::CopyToDib(LDibStream& dib) {
  if (!surface_) return;
  SetPixelFormat(PixelFormat24bppRGB);
  dib.SetWidth(static_cast<int32_t>(width_));
  dib.SetHeight(static_cast<int32_t>(height_));
  dib.SetKind(3);
  if (!dib.Rows()) return;
  // The two row sizes are obtained separately, so the locked copy below takes the smaller one and
  // stays inside both buffers.
  const size_t rowSize = static_cast<size_t>(dib.RowSize());
  if (locked_) {
    // Locked rows may hold changes the image has not seen yet: they are the picture.
    for (uint32_t y = 0; y < height_; ++y)
      std::memcpy(dib.Rows() + y * rowSize, lockedScan0_ + static_cast<size_t>(height_ - 1 - y) * lockedStride_,
                  std::min(rowSize, static_cast<size_t>(lockedStride_)));
    return;
  }
  // Read straight from the image, last row first, without locking (nothing is written back).
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  for (uint32_t y = 0; y < height_; ++y) {
    // The DIB gets its rows bottom-up: with a height of 3, its row 0 comes from picture row 2.
    const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(height_ - 1 - y) * stride);
    uint8_t* out = dib.Rows() + y * rowSize;
    for (uint32_t x = 0; x < width_; ++x, out += 3) {
      out[0] = static_cast<uint8_t>(in[x]);
      out[1] = static_cast<uint8_t>(in[x] >> 8);
      out[2] = static_cast<uint8_t>(in[x] >> 16);
    }
  }
}

// Changes in locked rows are discarded, not written back; call UnlockBits first to keep them. The
// canvas is deleted before the surface it draws on. The width and height keep their values, which
// SetWidth and SetHeight rely on.
void LBitmap::Clear() {
  locked_ = false;
  lockedRows_.clear();
  lockedScan0_ = nullptr;
  delete canvas_;
  canvas_ = nullptr;
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = nullptr;
  buffer_.Clear();
  drawnTexts_.Clear();
}
