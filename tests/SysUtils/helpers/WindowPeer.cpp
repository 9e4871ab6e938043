// window_peer FILE: a second process for the cross-process post tests. Makes a hidden window,
// writes its handle (decimal) into FILE, and runs the message loop: WM_USER+1 (wParam: a window
// handle of the caller) is answered by posting WM_USER+2 with lParam + 1 back to that window;
// WM_USER+3 ends the loop. Exit code 0 after WM_USER+3.
#include <cstdio>
#include <string>

#include "SysUtils/Wnd.h"

namespace {

class EchoWnd : public LWnd {
 protected:
  LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_USER + 1) PostMessage(WindowHandleFromValue(wParam), WM_USER + 2, WindowHandleValue(Handle()), lParam + 1);
    if (message == WM_USER + 3) PostQuitMessage(0);
    return LWnd::WindowProc(message, wParam, lParam);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  EchoWnd window;
  if (!window.CreateHidden()) return 3;
  const std::string tmp = std::string(argv[1]) + ".tmp";
  FILE* out = std::fopen(tmp.c_str(), "w");
  if (!out) return 4;
  std::fprintf(out, "%llu\n", static_cast<unsigned long long>(WindowHandleValue(window.Handle())));
  std::fclose(out);
  // Renamed into place: the test never reads a half-written number.
  if (std::rename(tmp.c_str(), argv[1]) != 0) return 5;
  LMsg msg;
  while (GetMessage(msg)) DispatchMessage(msg);
  return 0;
}
