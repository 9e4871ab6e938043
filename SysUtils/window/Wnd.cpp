#include "SysUtils/Wnd.h"

#include <mutex>

#include "SysUtils/Log.h"

namespace {

const char16_t kClassName[] = u"LWnd";

}  // namespace

LWnd::~LWnd() {
  HWND hwnd = Handle();
  if (!hwnd) return;
  if (IsWindowOfCurrentThread(hwnd)) {
    DestroyWindow(hwnd);
    return;
  }
  // Destroyed from a foreign thread: the window must not reach this object any more; its own
  // thread destroys it when it takes the close request.
  SetWindowUserData(hwnd, nullptr);
  PostMessage(hwnd, WM_CLOSE, 0, 0);
}

bool LWnd::Create(HWND parent, const LRect& rect, uint32_t style) {
  if (Handle()) return false;
  static std::once_flag registered;
  std::call_once(registered, [] { RegisterClass(LWindowClass{kClassName, &LWnd::Procedure, 0}); });
  return CreateWindowEx(kClassName, style, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                        this) != nullptr;
}

void LWnd::Destroy() {
  if (HWND hwnd = Handle()) DestroyWindow(hwnd);
}

LRESULT LWnd::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(Handle(), message, wParam, lParam);
}

LRESULT LWnd::Procedure(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  LWnd* self = nullptr;
  if (message == WM_CREATE) {
    self = static_cast<LWnd*>(reinterpret_cast<LCreateStruct*>(lParam)->createParam);
    SetWindowUserData(hwnd, self);
    self->handle_.store(hwnd, std::memory_order_release);
  } else {
    self = static_cast<LWnd*>(GetWindowUserData(hwnd));
  }
  if (!self) return DefWindowProc(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  try {
    result = self->WindowProc(message, wParam, lParam);
  } catch (const std::exception& e) {
    LogException(e, __FILE__, __LINE__);
  } catch (...) {
    Log(2, u"LWnd::WindowProc", WideString(u"An unknown exception error! message: ") + WideString(message));
  }
  if (message == WM_NCDESTROY) {
    SetWindowUserData(hwnd, nullptr);
    self->handle_.store(nullptr, std::memory_order_release);
  }
  return result;
}
