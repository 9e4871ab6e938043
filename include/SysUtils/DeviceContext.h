// LDeviceContext: what a window draws on. There is no screen; every device context is an
// off-screen image of 32-bit pixels (0xAARRGGBB in native byte order, rows stride pixels apart),
// the layout drawing libraries take for premultiplied ARGB surfaces. A window's own context
// (GetDC) follows the window's client size; a context made on its own is a memory image.
#pragma once

#include <cstdint>
#include <vector>

#include "SysUtils/DrawnTexts.h"
#include "SysUtils/Rect.h"
#include "SysUtils/WindowHandle.h"

class LDeviceContext {
 public:
  LDeviceContext() = default;
  LDeviceContext(int32_t width, int32_t height) { Resize(width, height); }

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Pixels per row.
  int32_t Stride() const { return width_; }
  uint32_t* Pixels() { return pixels_.data(); }
  const uint32_t* Pixels() const { return pixels_.data(); }
  // A new size clears the image to 0 (transparent black); negative sizes count as 0.
  void Resize(int32_t width, int32_t height);
  // Out-of-image points read 0 and ignore writes.
  uint32_t GetPixel(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, uint32_t color);
  // The part of the rectangle inside the image.
  void FillRect(const LRect& rect, uint32_t color);
  // The texts drawn on the image (a new size clears them with the pixels).
  LDrawnTexts& DrawnTexts() { return drawnTexts_; }
  const LDrawnTexts& DrawnTexts() const { return drawnTexts_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint32_t> pixels_;
  LDrawnTexts drawnTexts_;
};

using HDC = LDeviceContext*;

struct LPaintStruct {
  HDC hdc = nullptr;
  LRect paint;  // the client rectangle
};

// The header of a device-independent bitmap, laid out as the system's (40 bytes). A positive
// height means the rows run bottom-up.
#pragma pack(push, 1)
struct LBitmapInfoHeader {
  uint32_t size = 40;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(LBitmapInfoHeader) == 40);

constexpr uint32_t DIB_RGB_COLORS = 0;
constexpr uint32_t SRCCOPY = 0x00CC0020;

// Copies the source part of a 24-bit device-independent bitmap into the destination rectangle of
// the context, stretched by taking the nearest source pixel for each target pixel (colour-on-colour
// stretching) as a plain copy. Other bit depths and operations are refused. Returns the number of
// source rows, 0 on refusal.
int32_t StretchDIBits(HDC dc, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight, int32_t xSrc,
                      int32_t ySrc, int32_t srcWidth, int32_t srcHeight, const void* bits,
                      const LBitmapInfoHeader* header, uint32_t usage, uint32_t rop);

// The window's own context, sized to its client rectangle; it lives as long as the window. Only
// the window's thread draws on it. Null for a handle that is no window of this process.
HDC GetDC(HWND hwnd);
// Nothing to release: the context belongs to the window.
inline void ReleaseDC(HWND, HDC) {}
// The window's context for a WM_PAINT; validates the window.
HDC BeginPaint(HWND hwnd, LPaintStruct& paint);
inline void EndPaint(HWND, const LPaintStruct&) {}
