// The resources the uninstaller carries in place of a resource section: its skin (XML) and the
// images the skin names.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

// The XML skin with that resource number; empty when the program has none.
WideString SkinXmlResource(int32_t number);

// The images are not shipped: each PNG resource is drawn as a plain placeholder of one colour
// (0xAARRGGBB). False for a number the program does not carry (the skin then shows the
// control's background colour only).
bool PlaceholderImageColour(int32_t number, uint32_t& argb);
