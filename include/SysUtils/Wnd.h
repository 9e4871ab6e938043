// LWnd: a C++ object with a window of its own, the base of the library's window classes (hidden
// receivers of posted messages, viewers). The window's procedure calls the object's WindowProc on
// the window's thread. Create the object on the thread that runs the loop for it and destroy it
// there: the window belongs to that thread.
//
// A derived class that handles WM_DESTROY must call Destroy in its own destructor: by the time the
// base destructor destroys the window, the derived part is gone.
#pragma once

#include <atomic>
#include <cstdint>

#include "SysUtils/MessageLoop.h"
#include "SysUtils/Rect.h"
#include "SysUtils/Window.h"

class LWnd {
 public:
  LWnd() = default;
  virtual ~LWnd();
  LWnd(const LWnd&) = delete;
  LWnd& operator=(const LWnd&) = delete;

  // The class name of the object (for logs and diagnostics).
  virtual const char* ClassName() const { return "LWnd"; }

  // A window without parent that is never shown: a receiver of messages and timers.
  bool CreateHidden() { return Create(nullptr, LRect(), 0); }
  // A window of the object; false when it has one already or creation failed.
  bool Create(HWND parent, const LRect& rect, uint32_t style);
  // Destroys the window (WM_DESTROY reaches WindowProc); nothing when there is none.
  void Destroy();
  // Null until created and after destruction; any thread may read it.
  HWND Handle() const { return handle_.load(std::memory_order_acquire); }

  // Conveniences on the object's window.
  bool Post(uint32_t message, WPARAM wParam, LPARAM lParam) const { return PostMessage(Handle(), message, wParam, lParam); }
  bool StartTimer(uintptr_t id, uint32_t milliseconds) { return SetTimer(Handle(), id, milliseconds) != 0; }
  bool StopTimer(uintptr_t id) { return KillTimer(Handle(), id); }

 protected:
  // Every message of the window, on its thread. The default is DefWindowProc.
  virtual LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT Procedure(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

  std::atomic<HWND> handle_{nullptr};
};
