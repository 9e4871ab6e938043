// A window that records what it receives, and a loop with a time limit, for the window tests.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "SysUtils/Wnd.h"

namespace window_test {

// Where the tests place a top-level parent window on the screen.
inline constexpr int32_t kParentLeft = 100, kParentTop = 50;

class RecordingWnd : public LWnd {
 public:
  ~RecordingWnd() override { Destroy(); }
  std::vector<LMsg> received;
  // Optional extra handling; its result is returned.
  std::function<LRESULT(uint32_t, WPARAM, LPARAM)> handler;

  size_t Count(uint32_t message) const {
    size_t n = 0;
    for (const LMsg& m : received) n += m.message == message;
    return n;
  }

 protected:
  LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override {
    received.push_back(LMsg{Handle(), message, wParam, lParam});
    if (handler) return handler(message, wParam, lParam);
    return LWnd::WindowProc(message, wParam, lParam);
  }
};

// Runs the calling thread's loop until the condition holds or the time is up; true when it held.
template <class Pred>
bool PumpUntil(Pred done, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    LMsg msg;
    if (WaitMessageFor(msg, 20)) DispatchMessage(msg);
  }
  return true;
}

}  // namespace window_test
