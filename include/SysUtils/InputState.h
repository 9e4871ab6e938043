// Input state of the process, set by the host that feeds input to the windows: which keys and
// buttons are down, where the cursor is (screen coordinates), which cursor shape the windows asked
// for, and which window captures the mouse. Any thread may read or set it.
#pragma once

#include <cstdint>

#include "SysUtils/Point.h"
#include "SysUtils/WindowHandle.h"

struct LCursorTag;
using HCURSOR = LCursorTag*;

// Cursor shapes by their Windows numbers.
constexpr int32_t IDC_ARROW = 32512;
constexpr int32_t IDC_IBEAM = 32513;
constexpr int32_t IDC_WAIT = 32514;
constexpr int32_t IDC_SIZENWSE = 32642;
constexpr int32_t IDC_SIZENESW = 32643;
constexpr int32_t IDC_SIZEWE = 32644;
constexpr int32_t IDC_SIZENS = 32645;
constexpr int32_t IDC_SIZEALL = 32646;
constexpr int32_t IDC_HAND = 32649;

// 0x8000 set while the key (virtual key 0..255) is down; 0 otherwise.
int16_t GetAsyncKeyState(int32_t virtualKey);
// The host's side: a key or button went down or up.
void SetAsyncKeyState(int32_t virtualKey, bool down);

bool GetCursorPos(LPoint& point);
void SetCursorPos(int32_t x, int32_t y);

HCURSOR LoadCursor(int32_t cursorId);
// The shape a window asks for; returns the previous one. The host reads it with GetCursor.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// The shape's number (IDC_...), 0 for none.
int32_t CursorId(HCURSOR cursor);

// The window that receives the mouse while a button is held; returns the previous one.
HWND SetCapture(HWND hwnd);
HWND GetCapture();
bool ReleaseCapture();
