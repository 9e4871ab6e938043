// Windows of the window layer: classes with their procedures, creation and destruction,
// parent/child links and rectangles. A window belongs to the thread that created it: that thread
// runs its procedure (from DispatchMessage or SendMessage), owns its timers and destroys it.
// Rectangles are kept, not shown: there is no screen, only the off-screen image of each window's
// device context (DeviceContext.h).
#pragma once

#include <cstdint>

#include "SysUtils/Point.h"
#include "SysUtils/Rect.h"
#include "SysUtils/Strings.h"
#include "SysUtils/WindowHandle.h"
#include "SysUtils/WindowMessages.h"

using WNDPROC = LRESULT (*)(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

struct LWindowClass {
  WideString name;
  WNDPROC procedure = nullptr;
  uint32_t style = 0;  // CS_ flags, kept for the classes that ask for them
};

// What WM_CREATE carries in lParam (a pointer to it, valid during the call).
struct LCreateStruct {
  void* createParam = nullptr;
  HWND parent = nullptr;
  LRect rect;  // in the parent's client coordinates
  uint32_t style = 0;
};

// False when the name is empty, has no procedure or is taken.
bool RegisterClass(const LWindowClass& windowClass);
bool IsClassRegistered(const WideString& name);

// Creates a window of a registered class on the calling thread and sends it WM_CREATE; a parent,
// when given, must be a window of this process. Null when the class is unknown, the parent is no
// window, or WM_CREATE answers -1 (the window is then destroyed again).
HWND CreateWindowEx(const WideString& className, uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                    HWND parent, void* createParam);
// Sends WM_DESTROY to the window and then to its children, WM_NCDESTROY to each, and forgets them
// with their timers and queued messages: nothing is delivered to them afterwards. Only the owner
// thread may destroy a window; false otherwise and for a handle that is no window.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
// True when the window was created by the calling thread.
bool IsWindowOfCurrentThread(HWND hwnd);
// The procedure's default handling: WM_CLOSE destroys the window, WM_PAINT validates it, every
// other message gives 0.
LRESULT DefWindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

// A pointer the window's owner keeps with the window (null at first).
void SetWindowUserData(HWND hwnd, void* data);
void* GetWindowUserData(HWND hwnd);

HWND GetParent(HWND hwnd);
// The first child window (GW_CHILD) of a window, in creation order; null when it has none.
constexpr uint32_t GW_CHILD = 5;
HWND GetWindow(HWND hwnd, uint32_t command);
// The child whose rectangle holds the point (the parent's client coordinates), the latest made
// first; the parent itself when none does; null when the point lies outside the parent.
HWND ChildWindowFromPoint(HWND parent, const LPoint& point);
uint32_t GetWindowStyle(HWND hwnd);
// (0, 0, width, height); false for a handle that is no window.
bool GetClientRect(HWND hwnd, LRect& rect);
// The rectangle in screen coordinates (its parents' origins added up).
bool GetWindowRect(HWND hwnd, LRect& rect);
bool ClientToScreen(HWND hwnd, LPoint& point);
bool ScreenToClient(HWND hwnd, LPoint& point);
// Moves the window within its parent. A change of size sends WM_SIZE (lParam: width and height)
// on the owner thread, or posts it from another thread; with repaint the window is invalidated.
bool MoveWindow(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);

// Marks the window for painting: its thread's loop generates WM_PAINT once nothing is posted.
bool InvalidateRect(HWND hwnd);
bool ValidateRect(HWND hwnd);
