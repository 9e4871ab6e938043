// LBitmap: the library's image: loaded from a file or stream (PNG, JPEG, BMP, GIF, TIFF, ICO) or blank
// in the current pixel format, with its own canvas, locked pixel bits, grey values and the copy
// into a device-independent bitmap. 24-bit images hand out BGR rows padded to 4 bytes; 32-bit
// images BGRA rows (alpha premultiplied). One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Graphics/PictureCap.h"
#include "SysUtils/DrawnTexts.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Strings.h"

typedef struct _cairo_surface cairo_surface_t;

class LCanvas;
class LDibStream;
class LStream;

constexpr uint32_t PixelFormat24bppRGB = 0x21808;
constexpr uint32_t PixelFormat32bppARGB = 0x26200A;

class LBitmap {
 public:
  LBitmap() = default;
  ~LBitmap();
  LBitmap(const LBitmap&) = delete;
  LBitmap& operator=(const LBitmap&) = delete;

  // True also for a file that cannot be decoded (the bitmap is then 0 by 0). A picture over the
  // cap, of another format or incomplete does not decode.
  bool LoadFromFile(const WideString& path, const LPictureCap& cap);
  // False for data that does not decode (the bitmap is then empty).
  bool LoadFromStream(LStream& stream, const LPictureCap& cap);
  // Takes other's image (decoded on another thread, say); other is left empty.
  void MoveFrom(LBitmap& other);

  uint32_t GetWidth() const { return width_; }
  uint32_t GetHeight() const { return height_; }
  // A changed size drops the image; with both sizes non-zero a blank image of the current pixel
  // format is made.
  void SetWidth(uint32_t width);
  void SetHeight(uint32_t height);
  // Converts the image to 24 bits per pixel (the only format callers ask for).
  void SetPixelFormat(uint32_t format = PixelFormat24bppRGB);
  uint32_t GetPixelFormat() const { return pixelFormat_; }

  // The bitmap's own canvas (the empty canvas without an image); unlocks the bits.
  LCanvas* GetCanvas();
  // One grey byte per pixel, rows from the top.
  void GetGrayData(LStream& out);
  // Locks the bits (kept locked across accesses until UnlockBits or GetCanvas). Changes written
  // into the rows reach the image when it is unlocked.
  void LockBits();
  void UnlockBits();
  bool IsLocked() const { return locked_; }
  int32_t GetStride();
  uint8_t* GetScan0();
  // The 24-bit picture, bottom-up, into the stream.
  void CopyToDib(LDibStream& dib);
  void Clear();
  bool IsEmpty() const { return surface_ == nullptr; }
  // The image surface; null when empty.
  cairo_surface_t* GetSurface() const { return surface_; }
  // The texts drawn on the image (gone with the image).
  LDrawnTexts& DrawnTexts() { return drawnTexts_; }
  const LDrawnTexts& DrawnTexts() const { return drawnTexts_; }

 private:
  bool Adopt(cairo_surface_t* surface, uint32_t format);
  void MakeBlank();

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  cairo_surface_t* surface_ = nullptr;
  LCanvas* canvas_ = nullptr;
  LMemoryStream buffer_{8192};
  std::vector<uint8_t> lockedRows_;  // 24-bit rows handed out while locked
  int32_t lockedStride_ = 0;
  uint8_t* lockedScan0_ = nullptr;
  bool locked_ = false;
  uint32_t pixelFormat_ = PixelFormat32bppARGB;
  LDrawnTexts drawnTexts_;
};
