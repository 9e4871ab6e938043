// What the view's two 10 ms timers cost by themselves on this machine: a window of the window layer
// with the paint pump's and the parent check's timers, a procedure that does nothing, and the host's
// message loop, for the given number of seconds. Prints the CPU the process used as % of one core
// and the number of wakes (timer messages). bench/idle_host_cpu.sh runs it beside the idle host, so
// the host's figure can be read against the floor that the timers alone set here.
//
// Usage: window_timer_floor_bench [SECONDS] (default 60).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "SysUtils/MessageLoop.h"
#include "SysUtils/Window.h"

namespace {

constexpr uintptr_t kPaintTimer = 50;
constexpr uintptr_t kParentTimer = 51;
constexpr uintptr_t kEndTimer = 52;
long wakes = 0;

LRESULT Procedure(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_TIMER) return DefWindowProc(hwnd, message, wParam, lParam);
  if (wParam == kEndTimer)
    PostQuitMessage(0);
  else
    ++wakes;
  return 0;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: window_timer_floor_bench [SECONDS]\n");
    return 2;
  }
  RegisterClass(LWindowClass{u"TimerFloor", Procedure, 0});
  HWND parent = CreateWindowEx(u"TimerFloor", WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr);
  HWND child = CreateWindowEx(u"TimerFloor", WS_CHILD | WS_VISIBLE, 0, 0, 800, 600, parent, nullptr);
  if (!parent || !child) {
    std::fprintf(stderr, "the windows cannot be created\n");
    return 1;
  }
  SetTimer(child, kPaintTimer, 10);
  SetTimer(child, kParentTimer, 10);
  SetTimer(child, kEndTimer, static_cast<uint32_t>(seconds) * 1000u);
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  LMsg msg;
  while (GetMessage(msg)) DispatchMessage(msg);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  std::printf("%.3f %ld %.1f\n", cpu * 100.0 / wall, wakes, wall);
  DestroyWindow(parent);
  return 0;
}
