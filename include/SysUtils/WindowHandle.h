// Handles and parameter types of the window layer. A window handle is opaque: its value names the
// process that owns the window and the window within it, so a handle read from shared memory or a
// message can be posted to from any process of the same user. The null handle is no window.
#pragma once

#include <cstdint>

struct LWindowHandleTag;
using HWND = LWindowHandleTag*;

// Message parameters and results are 64-bit on this platform: handles and pointers fit in them.
using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;

// The handle as a number (for shared memory and for messages between processes) and back.
inline uint64_t WindowHandleValue(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }
inline HWND WindowHandleFromValue(uint64_t value) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(value)); }
// The id of the process that owns the window of the handle.
inline uint32_t WindowProcessId(HWND hwnd) { return static_cast<uint32_t>(WindowHandleValue(hwnd) >> 32); }
