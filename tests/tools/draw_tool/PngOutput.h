// PNG files of the draw tool's results: a bitmap's image or a device context's pixels.
#pragma once

#include <string>

#include "Graphics/Bitmap.h"
#include "SysUtils/DeviceContext.h"

bool SaveBitmapPng(LBitmap& bitmap, const std::string& path);
bool SaveDeviceContextPng(LDeviceContext& dc, const std::string& path);
