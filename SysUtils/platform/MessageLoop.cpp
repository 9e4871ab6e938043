// Posting, sending and the loop of MessageLoop.h over the calling thread's queue.
#include "SysUtils/MessageLoop.h"

#include <string>

#include "SysUtils/WindowLayerLog.h"
#include "platform/MessagePort.h"
#include "platform/ProcessIdentity.h"
#include "platform/WindowRegistry.h"

using wndsys::Clock;
using wndsys::MessageFilter;
using wndsys::ThreadMessageQueue;
using wndsys::WindowRegistry;

namespace wndsys {

bool PostLocalMessage(const LMsg& msg) {
  if (WindowProcessId(msg.hwnd) != platform::CurrentProcessId()) return false;
  WindowRegistry& registry = WindowRegistry::Instance();
  // The registry stays locked while the message is queued: a window destroyed concurrently either
  // loses this message with the rest of its queue or is never found.
  std::lock_guard<std::mutex> lock(registry.Mutex());
  wndsys::WindowRecord* record = registry.Find(msg.hwnd);
  return record && record->queue->Post(msg);
}

}  // namespace wndsys

bool PostMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  const LMsg msg{hwnd, message, wParam, lParam};
  if (!hwnd) return false;
  if (WindowProcessId(hwnd) != platform::CurrentProcessId()) return wndsys::SendToProcess(msg);
  return wndsys::PostLocalMessage(msg);
}

LRESULT SendMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  const wndsys::WindowRoute route = wndsys::RouteOf(hwnd);
  if (!route.procedure || route.queue->Owner() != std::this_thread::get_id()) return 0;
  return route.procedure(hwnd, message, wParam, lParam);
}

void PostQuitMessage(int32_t exitCode) { ThreadMessageQueue::Current()->Quit(exitCode); }

namespace {

bool Retrieve(LMsg& msg, const MessageFilter& filter, bool remove, Clock::time_point deadline) {
  std::optional<LMsg> next = ThreadMessageQueue::Current()->Take(filter, remove, deadline);
  if (!next) {
    msg = LMsg{};
    return false;
  }
  msg = *next;
  return true;
}

}  // namespace

bool GetMessage(LMsg& msg, HWND hwnd, uint32_t minMessage, uint32_t maxMessage) {
  Retrieve(msg, MessageFilter{hwnd, minMessage, maxMessage}, true, Clock::time_point::max());
  return msg.message != WM_QUIT;
}

bool PeekMessage(LMsg& msg, HWND hwnd, uint32_t minMessage, uint32_t maxMessage, uint32_t remove) {
  return Retrieve(msg, MessageFilter{hwnd, minMessage, maxMessage}, (remove & PM_REMOVE) != 0, Clock::time_point::min());
}

bool WaitMessageFor(LMsg& msg, uint32_t milliseconds) {
  if (!Retrieve(msg, MessageFilter{}, true, Clock::now() + std::chrono::milliseconds(milliseconds))) return false;
  return msg.message != WM_QUIT;
}

namespace {

// ASCII text of the failure: the message number and what the exception said (bytes beyond ASCII
// shown as '?', since the layer has no code-page conversion of its own).
void ReportDispatchFailure(const LMsg& msg, const char* what) {
  std::u16string text;
  for (const char* p = what ? what : ""; *p; ++p) text += static_cast<unsigned char>(*p) < 0x80 ? char16_t(*p) : u'?';
  text += u" message: ";
  for (char c : std::to_string(msg.message)) text += char16_t(c);
  WindowLayerLog(2, u"DispatchMessage", text.c_str());
}

}  // namespace

LRESULT DispatchMessage(const LMsg& msg) {
  try {
    return SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
  } catch (const std::exception& e) {
    ReportDispatchFailure(msg, e.what());
  } catch (...) {
    ReportDispatchFailure(msg, "An unknown exception error!");
  }
  return 0;
}

uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t milliseconds) {
  const wndsys::WindowRoute route = wndsys::RouteOf(hwnd);
  if (!route.queue) return 0;
  route.queue->SetTimer(hwnd, id, milliseconds);
  // Destroyed meanwhile: its timers were forgotten before this one came; forget it too.
  if (!IsWindow(hwnd)) {
    route.queue->KillTimer(hwnd, id);
    return 0;
  }
  return id;
}

bool KillTimer(HWND hwnd, uintptr_t id) {
  const wndsys::WindowRoute route = wndsys::RouteOf(hwnd);
  return route.queue && route.queue->KillTimer(hwnd, id);
}
