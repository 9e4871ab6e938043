/*
 * Keeps a window's picture in memory as 32-bit pixels, stored row by row from the top, and draws
 * into it. GetDC creates the context inside the window's registry record and fits it to the
 * window, and BeginPaint builds on GetDC to start a paint. StretchDIBits copies 24-bit pictures
 * in, with scaling and mirroring. Drawing outside the context is clipped.
 */
#include "SysUtils/DeviceContext.h"

#include <algorithm>
#include <vector>

#include "SysUtils/Window.h"
#include "platform/WindowRegistry.h"

void LDeviceContext::Resize(int32_t width, int32_t height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // The old picture is not carried over: all pixels become 0, and the recorded texts go with it.
  // Negative sizes have become 0 above, which keeps the product valid.
  pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0u);
  drawnTexts_.Clear();
}

uint32_t LDeviceContext::GetPixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

void LDeviceContext::SetPixel(int32_t x, int32_t y, uint32_t color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = color;
}

void LDeviceContext::FillRect(const LRect& rect, uint32_t color) {
  // Right and bottom are exclusive: in a context 10 wide, a rect from -5 to 20 fills columns 0 to
  // 9.
  const int32_t left = std::clamp(rect.left, 0, width_), right = std::clamp(rect.right, 0, width_);
  const int32_t top = std::clamp(rect.top, 0, height_), bottom = std::clamp(rect.bottom, 0, height_);
  for (int32_t y = top; y < bottom; ++y) {
    uint32_t* row = pixels_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    std::fill(row + left, row + right, color);
  }
}

HDC GetDC(HWND hwnd) {
  wndsys::WindowRegistry& registry = wndsys::WindowRegistry::Instance();
  std::lock_guard<std::mutex> lock(registry.Mutex());
  wndsys::WindowRecord* record = registry.Find(hwnd);
  if (!record) return nullptr;
  const int32_t width = record->rect.right - record->rect.left;
  const int32_t height = record->rect.bottom - record->rect.top;
  if (!record->dc) record->dc = std::make_unique<LDeviceContext>();
  // The image follows the window's size; drawing starts again after a resize.
  if (record->dc->Width() != width || record->dc->Height() != height) record->dc->Resize(width, height);
  // The record keeps ownership, so the caller must not delete the context. The lock ends here and
  // does not cover the drawing that follows.
  return record->dc.get();
}

HDC BeginPaint(HWND hwnd, LPaintStruct& paint) {
  paint = LPaintStruct{};
  HDC dc = GetDC(hwnd);
  if (!dc) return nullptr;
  ValidateRect(hwnd);
  paint.hdc = dc;
  // The paint area is the whole context, not just the part that was invalid.
  paint.paint = LRect(0, 0, dc->Width(), dc->Height());
  return dc;
}

int32_t StretchDIBits(HDC dc, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight, int32_t xSrc,
                      int32_t ySrc, int32_t srcWidth, int32_t srcHeight, const void* bits,
                      const LBitmapInfoHeader* header, uint32_t usage, uint32_t rop) {
  if (!dc || !bits || !header || header->bitCount != 24 || header->compression != 0 || usage != DIB_RGB_COLORS ||
      rop != SRCCOPY || header->width <= 0 || header->height == 0 || destWidth == 0 || destHeight == 0 ||
      srcWidth <= 0 || srcHeight <= 0)
    return 0;
  const int64_t width = header->width;
  const int64_t height = header->height < 0 ? -static_cast<int64_t>(header->height) : header->height;
  const bool bottomUp = header->height > 0;
  // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (120 + 31) / 32 * 4
  // gives 16.
  const int64_t rowSize = (width * 24 + 31) / 32 * 4;
  const auto* data = static_cast<const uint8_t*>(bits);
  // A negative destination size mirrors, as on the system.
  const int32_t stepX = destWidth < 0 ? -1 : 1, stepY = destHeight < 0 ? -1 : 1;
  // Widened before negating, because the lowest int32_t has no positive counterpart.
  const int64_t absWidth = destWidth < 0 ? -static_cast<int64_t>(destWidth) : destWidth;
  const int64_t absHeight = destHeight < 0 ? -static_cast<int64_t>(destHeight) : destHeight;
  // Unstretched, unmirrored: whole rows, clipped once.
  if (destWidth == srcWidth && destHeight == srcHeight) {
    const int64_t firstX = std::max<int64_t>({0, -static_cast<int64_t>(xDest), -static_cast<int64_t>(xSrc)});
    // With xDest -3, xSrc 0, a width of 10 and a context 5 wide, firstX is 3 and lastX is min(10,
    // 8, 10) = 8, so source columns 3 to 7 land on 0 to 4.
    const int64_t lastX = std::min<int64_t>({absWidth, dc->Width() - static_cast<int64_t>(xDest), width - xSrc});
    for (int64_t dy = 0; dy < absHeight && firstX < lastX; ++dy) {
      const int64_t ty = yDest + dy;
      const int64_t memoryRow = bottomUp ? ySrc + srcHeight - 1 - dy : ySrc + dy;
      if (ty < 0 || ty >= dc->Height() || memoryRow < 0 || memoryRow >= height) continue;
      const uint8_t* p = data + memoryRow * rowSize + (xSrc + firstX) * 3;
      uint32_t* target = dc->Pixels() + ty * dc->Stride() + xDest + firstX;
      // A pixel's bytes are blue, green, red: 01 02 03 becomes 0xFF030201, with the top byte
      // always opaque.
      for (int64_t n = lastX - firstX; n > 0; --n, p += 3)
        *target++ = 0xFF000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
    // The source height is returned even if clipping left nothing to draw; 0 is kept for refused
    // arguments.
    return srcHeight;
  }
  // The source column of each target column, or -1 outside the picture or the context.
  std::vector<int64_t> sourceColumn(static_cast<size_t>(absWidth), -1);
  for (int64_t dx = 0; dx < absWidth; ++dx) {
    const int64_t tx = xDest + dx * stepX;
    // The division rounds down and so repeats or skips columns: 4 source columns on 8 target
    // columns give 0 0 1 1 2 2 3 3.
    const int64_t sx = xSrc + dx * srcWidth / absWidth;
    if (tx >= 0 && tx < dc->Width() && sx >= 0 && sx < width) sourceColumn[static_cast<size_t>(dx)] = sx;
  }
  for (int64_t dy = 0; dy < absHeight; ++dy) {
    // When mirrored, yDest is the first row drawn and the rest go upwards: from 9 with a height of
    // -3, rows 9, 8 and 7.
    const int64_t ty = yDest + dy * stepY;
    if (ty < 0 || ty >= dc->Height()) continue;
    // Of a bottom-up picture the source rows are counted from the bottom, which is also the first
    // row in memory; the top of the source part goes to the top of the destination.
    const int64_t k = dy * srcHeight / absHeight;
    const int64_t memoryRow = bottomUp ? ySrc + srcHeight - 1 - k : ySrc + k;
    if (memoryRow < 0 || memoryRow >= height) continue;
    const uint8_t* row = data + memoryRow * rowSize;
    uint32_t* target = dc->Pixels() + ty * dc->Stride();
    for (int64_t dx = 0; dx < absWidth; ++dx) {
      const int64_t sx = sourceColumn[static_cast<size_t>(dx)];
      if (sx < 0) continue;
      const uint8_t* p = row + sx * 3;
      target[xDest + dx * stepX] = 0xFF000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
  }
  return srcHeight;
}
