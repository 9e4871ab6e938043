// Saves a window's image (its device context) as a PNG file.
#pragma once

#include <string>

#include "SysUtils/DeviceContext.h"

// False when the image is empty or the file cannot be written.
bool SaveDeviceContextPng(const LDeviceContext& dc, const std::string& path);
