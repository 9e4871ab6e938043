// The window control functions the library exports with C linkage. Texts are UTF-16; a text result
// stays valid until the next call on the same view.
#pragma once

#include "Strandel/WindowObject.h"
#include "SysUtils/WindowHandle.h"

#define STRANDEL_EXPORT extern "C" __attribute__((visibility("default")))

// A new view of the mode inside parent; null when it cannot be opened.
STRANDEL_EXPORT void* IWinControl_Open(HWND parent, const char16_t* mode, HostCallback callback);
// The reply to a JSON command; an empty text for a null view or on failure.
STRANDEL_EXPORT const char16_t* IWinControl_Execute(void* view, const char16_t* text);
STRANDEL_EXPORT void IWinControl_Close(void* view);
