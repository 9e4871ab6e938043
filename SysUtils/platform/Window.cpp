// The window functions of Window.h over the registry of the process.
#include "SysUtils/Window.h"

#include <algorithm>
#include <functional>

#include "SysUtils/MessageLoop.h"
#include "platform/MessagePort.h"
#include "platform/WindowRegistry.h"

using wndsys::WindowRecord;
using wndsys::WindowRegistry;

namespace {

// Runs fn on the record under the registry's lock; false when the handle is no window.
bool WithRecord(HWND hwnd, const std::function<void(WindowRecord&)>& fn) {
  // The mutex is a plain std::mutex and stays held while fn runs, so fn must not call a function
  // of this file that locks it again. The callers therefore copy values out and act on them after
  // this returns.
  WindowRegistry& registry = WindowRegistry::Instance();
  std::lock_guard<std::mutex> lock(registry.Mutex());
  WindowRecord* record = registry.Find(hwnd);
  if (!record) return false;
  fn(*record);
  return true;
}

// The window and its descendants, parents before children.
void CollectTree(WindowRegistry& registry, HWND hwnd, std::vector<HWND>& out) {
  WindowRecord* record = registry.Find(hwnd);
  if (!record) return;
  out.push_back(hwnd);
  // The caller must already hold the registry's lock. Handles are collected rather than record
  // pointers, because the list is used after the lock has been released.
  for (HWND child : record->children) CollectTree(registry, child, out);
}

}  // namespace

bool RegisterClass(const LWindowClass& windowClass) {
  WindowRegistry& registry = WindowRegistry::Instance();
  std::lock_guard<std::mutex> lock(registry.Mutex());
  // False for an empty name, a null procedure or a name already registered; the first registration
  // stays in force.
  return registry.AddClass(windowClass);
}

bool IsClassRegistered(const WideString& name) {
  WindowRegistry& registry = WindowRegistry::Instance();
  std::lock_guard<std::mutex> lock(registry.Mutex());
  return registry.FindClass(name) != nullptr;
}

// Enters the record under the lock, then sends WM_CREATE without it, since the procedure may call
// window functions that take the same lock. Returns null for an unknown class, an unknown parent
// or a WM_CREATE answer of -1.
HWND CreateWindowEx(const WideString& className, uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                    HWND parent, void* createParam) {
  // Other processes reach this process's windows through its message port.
  wndsys::StartMessagePort();
  LCreateStruct create;
  HWND hwnd = nullptr;
  {
    WindowRegistry& registry = WindowRegistry::Instance();
    std::lock_guard<std::mutex> lock(registry.Mutex());
    const LWindowClass* windowClass = registry.FindClass(className);
    if (!windowClass) return nullptr;
    WindowRecord* parentRecord = nullptr;
    if (parent) {
      parentRecord = registry.Find(parent);
      if (!parentRecord) return nullptr;
    }
    // Class and parent have both been checked by now, so the early returns above leave no
    // half-made record behind.
    WindowRecord& record = registry.Add();
    record.procedure = windowClass->procedure;
    record.parent = parent;
    // A negative size counts as 0: x = 10 with width = -5 gives left 10 and right 10.
    record.rect = LRect(x, y, x + std::max(width, 0), y + std::max(height, 0));
    record.style = style;
    // The calling thread becomes the owner, and DestroyWindow later refuses calls from other
    // threads.
    record.queue = wndsys::ThreadMessageQueue::Current();
    // The end of the list is the top: ChildWindowFromPoint searches it from the back.
    if (parentRecord) parentRecord->children.push_back(record.hwnd);
    hwnd = record.hwnd;
    create = LCreateStruct{createParam, parent, record.rect, style};
  }
  // The structure lives on this stack frame, so the procedure may read it during WM_CREATE but
  // must not keep the pointer.
  if (SendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    // A refused window goes the normal way, so its procedure still gets WM_DESTROY and
    // WM_NCDESTROY, and children it has already created go with it.
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (style & WS_VISIBLE) InvalidateRect(hwnd);
  return hwnd;
}

// Works in three steps: mark the tree under the lock, send the messages without it, then lock
// again to unlink and remove the records. The records stay findable while the messages run, so
// handlers can still read user data or the parent.
bool DestroyWindow(HWND hwnd) {
  WindowRegistry& registry = WindowRegistry::Instance();
  std::vector<HWND> tree;
  {
    std::lock_guard<std::mutex> lock(registry.Mutex());
    WindowRecord* record = registry.Find(hwnd);
    // The destroying mark makes a nested call from a WM_DESTROY handler return false instead of
    // sending the messages twice.
    if (!record || record->destroying || record->queue->Owner() != std::this_thread::get_id()) return false;
    CollectTree(registry, hwnd, tree);
    // Find cannot fail here: CollectTree has just found each handle under this same lock.
    for (HWND h : tree) registry.Find(h)->destroying = true;
  }
  for (HWND h : tree) SendMessage(h, WM_DESTROY, 0, 0);
  // For a window A with children B and C, WM_DESTROY goes A, B, C and WM_NCDESTROY goes C, B, A,
  // so a parent outlasts its children.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) SendMessage(*it, WM_NCDESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(registry.Mutex());
  // Just the root needs unlinking, as the descendants' parents are removed along with them. The
  // record is looked up again because the lock was free while the messages ran.
  if (WindowRecord* record = registry.Find(hwnd); record && record->parent) {
    if (WindowRecord* parent = registry.Find(record->parent)) std::erase(parent->children, hwnd);
  }
  for (HWND h : tree) {
    WindowRecord* record = registry.Find(h);
    if (!record) continue;
    // In the same locked step as the removal: no post can slip in between.
    record->queue->Forget(h);
    registry.Remove(h);
  }
  return true;
}

bool IsWindow(HWND hwnd) {
  return WithRecord(hwnd, [](WindowRecord&) {});
}

bool IsWindowOfCurrentThread(HWND hwnd) {
  bool own = false;
  // An unknown handle leaves own at false, so it is not told apart from another thread's window.
  WithRecord(hwnd, [&](WindowRecord& r) { own = r.queue->Owner() == std::this_thread::get_id(); });
  return own;
}

LRESULT DefWindowProc(HWND hwnd, uint32_t message, WPARAM, LPARAM) {
  switch (message) {
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    // Withdraws the request that InvalidateRect placed in the queue, for procedures that leave
    // painting to the default.
    case WM_PAINT: ValidateRect(hwnd); return 0;
    default: return 0;
  }
}

void SetWindowUserData(HWND hwnd, void* data) {
  // The registry stores the bare pointer and does not free it when the record goes. WM_NCDESTROY
  // is the last message DestroyWindow sends to a window, and the pointer can still be read then.
  WithRecord(hwnd, [&](WindowRecord& r) { r.userData = data; });
}

void* GetWindowUserData(HWND hwnd) {
  void* data = nullptr;
  WithRecord(hwnd, [&](WindowRecord& r) { data = r.userData; });
  return data;
}

HWND GetParent(HWND hwnd) {
  HWND parent = nullptr;
  WithRecord(hwnd, [&](WindowRecord& r) { parent = r.parent; });
  return parent;
}

HWND GetWindow(HWND hwnd, uint32_t command) {
  HWND found = nullptr;
  WithRecord(hwnd, [&](WindowRecord& r) {
    // Gives the child added first, which is the lowest one in hit testing. Other commands yield
    // null.
    if (command == GW_CHILD && !r.children.empty()) found = r.children.front();
  });
  return found;
}

HWND ChildWindowFromPoint(HWND parent, const LPoint& point) {
  WindowRegistry& registry = WindowRegistry::Instance();
  std::lock_guard<std::mutex> lock(registry.Mutex());
  WindowRecord* record = registry.Find(parent);
  if (!record) return nullptr;
  const int32_t width = record->rect.right - record->rect.left, height = record->rect.bottom - record->rect.top;
  // The point is in the parent's client coordinates and the far edges are outside: with a width of
  // 100, x = 99 hits and x = 100 misses.
  if (point.x < 0 || point.y < 0 || point.x >= width || point.y >= height) return nullptr;
  // Where children overlap, the one added last wins. Grandchildren are not searched.
  for (auto it = record->children.rbegin(); it != record->children.rend(); ++it) {
    WindowRecord* child = registry.Find(*it);
    if (child && point.x >= child->rect.left && point.x < child->rect.right && point.y >= child->rect.top &&
        point.y < child->rect.bottom)
      return *it;
  }
  // Inside the parent but on no child, the answer is the parent itself; null means outside or no
  // window.
  return parent;
}

uint32_t GetWindowStyle(HWND hwnd) {
  uint32_t style = 0;
  WithRecord(hwnd, [&](WindowRecord& r) { style = r.style; });
  return style;
}

bool GetClientRect(HWND hwnd, LRect& rect) {
  return WithRecord(hwnd, [&](WindowRecord& r) {
    rect = LRect(0, 0, r.rect.right - r.rect.left, r.rect.bottom - r.rect.top);
  });
}

namespace {

// The screen position of the window's client origin: its own and its parents' offsets.
bool ScreenOrigin(HWND hwnd, LPoint& origin) {
  WindowRegistry& registry = WindowRegistry::Instance();
  std::lock_guard<std::mutex> lock(registry.Mutex());
  WindowRecord* record = registry.Find(hwnd);
  if (!record) return false;
  origin = LPoint{};
  // A child at (10, 20) in a top-level window at (100, 50) gives (110, 70). The whole walk runs
  // under one lock, so a move on another thread cannot mix old and new offsets.
  for (; record; record = record->parent ? registry.Find(record->parent) : nullptr) {
    origin.x += record->rect.left;
    origin.y += record->rect.top;
  }
  return true;
}

}  // namespace

bool GetWindowRect(HWND hwnd, LRect& rect) {
  LPoint origin;
  LRect client;
  // Each call takes the lock for itself, so the window may disappear between them; rect is then
  // left untouched.
  if (!ScreenOrigin(hwnd, origin) || !GetClientRect(hwnd, client)) return false;
  rect = LRect(origin.x, origin.y, origin.x + client.right, origin.y + client.bottom);
  return true;
}

bool ClientToScreen(HWND hwnd, LPoint& point) {
  LPoint origin;
  if (!ScreenOrigin(hwnd, origin)) return false;
  point.x += origin.x;
  point.y += origin.y;
  return true;
}

bool ScreenToClient(HWND hwnd, LPoint& point) {
  LPoint origin;
  if (!ScreenOrigin(hwnd, origin)) return false;
  point.x -= origin.x;
  point.y -= origin.y;
  return true;
}

bool MoveWindow(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  bool resized = false;
  bool own = false;
  const bool found = WithRecord(hwnd, [&](WindowRecord& r) {
    // Must be compared before the next line overwrites the old rectangle. A move without a change
    // of size causes no WM_SIZE.
    resized = r.rect.right - r.rect.left != width || r.rect.bottom - r.rect.top != height;
    r.rect = LRect(x, y, x + width, y + height);
    own = r.queue->Owner() == std::this_thread::get_id();
  });
  if (!found) return false;
  if (resized) {
    const LPARAM size = MakeLParam(width, height);
    // The message goes out after the lock is released. For another thread's window it is posted,
    // so the caller does not wait for the owner to handle it.
    if (own)
      SendMessage(hwnd, WM_SIZE, 0, size);
    else
      PostMessage(hwnd, WM_SIZE, 0, size);
  }
  if (repaint) InvalidateRect(hwnd);
  return true;
}

bool InvalidateRect(HWND hwnd) {
  return WithRecord(hwnd, [&](WindowRecord& r) { r.queue->Invalidate(hwnd, true); });
}

bool ValidateRect(HWND hwnd) {
  return WithRecord(hwnd, [&](WindowRecord& r) { r.queue->Invalidate(hwnd, false); });
}
