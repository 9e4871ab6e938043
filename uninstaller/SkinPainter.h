// Draws the shown page of a skin into a window's off-screen image with Cairo and Pango: background
// colours, borders, placeholder images, progress bars and texts in the skin's fonts.
#pragma once

#include "SkinModel.h"
#include "SysUtils/DeviceContext.h"

// Draws the whole window (width x height of the skin) into dc, which is resized to fit.
void PaintSkin(const LSkin& skin, LDeviceContext& dc);
// Writes the image of dc to a PNG file; false when it cannot.
bool SaveDeviceContextPng(const LDeviceContext& dc, const WideString& path);
