#include "SysUtils/DeviceContext.h"

#include <algorithm>

#include "SysUtils/Window.h"
#include "platform/WindowRegistry.h"

void LDeviceContext::Resize(int32_t width, int32_t height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0u);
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
  return record->dc.get();
}

HDC BeginPaint(HWND hwnd, LPaintStruct& paint) {
  paint = LPaintStruct{};
  HDC dc = GetDC(hwnd);
  if (!dc) return nullptr;
  ValidateRect(hwnd);
  paint.hdc = dc;
  paint.paint = LRect(0, 0, dc->Width(), dc->Height());
  return dc;
}
