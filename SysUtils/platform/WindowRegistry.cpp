/*
 * Keeps the process's window records by handle value and its window classes by name, all guarded
 * by one mutex. The member functions do not lock; callers take Mutex() first and keep it for as
 * long as they use a returned pointer or reference. ForgetWindowsOf and RouteOf lock for
 * themselves, so they must not be called with the mutex held.
 */
#include "platform/WindowRegistry.h"

#include "platform/ProcessIdentity.h"

namespace wndsys {

WindowRegistry& WindowRegistry::Instance() {
  // Never destroyed: detached threads may post until the very end of the process.
  static WindowRegistry* const registry = new WindowRegistry;
  return *registry;
}

WindowRecord* WindowRegistry::Find(HWND hwnd) {
  auto it = windows_.find(WindowHandleValue(hwnd));
  return it == windows_.end() ? nullptr : it->second.get();
}

bool WindowRegistry::AddClass(const LWindowClass& windowClass) {
  if (windowClass.name.empty() || !windowClass.procedure) return false;
  return classes_.emplace(windowClass.name, windowClass).second;
}

const LWindowClass* WindowRegistry::FindClass(const WideString& name) {
  auto it = classes_.find(static_cast<const std::u16string&>(name));
  return it == classes_.end() ? nullptr : &it->second;
}

WindowRecord& WindowRegistry::Add() {
  // The serial is raised before use, so the first window of process 5 gets 0x0000000500000001.
  const uint64_t value = static_cast<uint64_t>(platform::CurrentProcessId()) << 32 | ++serial_;
  auto record = std::make_unique<WindowRecord>();
  record->hwnd = WindowHandleFromValue(value);
  WindowRecord& added = *record;
  windows_[value] = std::move(record);
  return added;
}

void WindowRegistry::Remove(HWND hwnd) { windows_.erase(WindowHandleValue(hwnd)); }

std::vector<HWND> WindowRegistry::WindowsOf(const ThreadMessageQueue* queue) {
  std::vector<HWND> handles;
  for (const auto& [value, record] : windows_)
    if (record->queue.get() == queue) handles.push_back(record->hwnd);
  return handles;
}

void ForgetWindowsOf(const ThreadMessageQueue* queue) {
  WindowRegistry& registry = WindowRegistry::Instance();
  std::lock_guard<std::mutex> lock(registry.Mutex());
  // WindowsOf returns a separate list, so removing records inside the loop does not disturb the
  // iteration.
  for (HWND hwnd : registry.WindowsOf(queue)) {
    WindowRecord* record = registry.Find(hwnd);
    // A parent of the same thread may have been removed earlier in this loop; Find then gives null
    // and there is nothing to unlink.
    if (WindowRecord* parent = record->parent ? registry.Find(record->parent) : nullptr) std::erase(parent->children, hwnd);
    registry.Remove(hwnd);
  }
}

WindowRoute RouteOf(HWND hwnd) {
  WindowRegistry& registry = WindowRegistry::Instance();
  std::lock_guard<std::mutex> lock(registry.Mutex());
  WindowRecord* record = registry.Find(hwnd);
  if (!record) return {};
  // The copied shared_ptr keeps the queue alive even if the record is removed once the lock is
  // released.
  return {record->procedure, record->queue};
}

}  // namespace wndsys
