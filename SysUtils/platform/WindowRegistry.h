// The windows and window classes of the process. Handles carry the process id in their upper 32
// bits and a serial number, never reused, in the lower ones, so a stale handle never reaches a
// newer window. The registry's mutex is the outer lock of the window layer (before a queue's);
// nothing calls a procedure or writes a log record while holding it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "SysUtils/DeviceContext.h"
#include "SysUtils/Window.h"
#include "platform/ThreadMessageQueue.h"

namespace wndsys {

struct WindowRecord {
  HWND hwnd = nullptr;
  WNDPROC procedure = nullptr;
  HWND parent = nullptr;
  std::vector<HWND> children;
  LRect rect;  // in the parent's client coordinates
  uint32_t style = 0;
  void* userData = nullptr;
  std::shared_ptr<ThreadMessageQueue> queue;  // the owner thread's
  std::unique_ptr<LDeviceContext> dc;
  bool destroying = false;
};

class WindowRegistry {
 public:
  static WindowRegistry& Instance();

  std::mutex& Mutex() { return mutex_; }
  // Under Mutex().
  WindowRecord* Find(HWND hwnd);
  bool AddClass(const LWindowClass& windowClass);
  const LWindowClass* FindClass(const WideString& name);
  // A new record with a fresh handle of this process.
  WindowRecord& Add();
  void Remove(HWND hwnd);
  // The handles of the windows whose owner thread has that queue.
  std::vector<HWND> WindowsOf(const ThreadMessageQueue* queue);

 private:
  std::mutex mutex_;
  std::map<uint64_t, std::unique_ptr<WindowRecord>> windows_;
  // Plain UTF-16 order: the layer carries none of the foundation's text functions.
  std::map<std::u16string, LWindowClass, std::less<>> classes_;
  uint32_t serial_ = 0;
};

// The record's values a caller needs outside the lock.
struct WindowRoute {
  WNDPROC procedure = nullptr;
  std::shared_ptr<ThreadMessageQueue> queue;
};
// Forgets the windows of a thread that has ended, as the system does when a thread ends without
// destroying them: no message is sent to them.
void ForgetWindowsOf(const ThreadMessageQueue* queue);

// Empty route when the handle is no window of this process.
WindowRoute RouteOf(HWND hwnd);

}  // namespace wndsys
