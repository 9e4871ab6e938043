// Messages and the message loop. Every thread has a queue, made on first use. PostMessage may be
// called by any thread for a window of any process of the user; SendMessage calls the procedure
// at once and only on the window's own thread. The thread that owns windows runs the loop:
//
//   LMsg msg;
//   while (GetMessage(msg)) DispatchMessage(msg);
//
// Retrieval order, as Windows has it: posted messages in posting order, then WM_QUIT after
// PostQuitMessage, then WM_PAINT for invalidated windows, then WM_TIMER. A timer message is made
// only when the queue has nothing else, so a slow loop sees at most one pending per timer.
#pragma once

#include <cstdint>

#include "SysUtils/WindowHandle.h"
#include "SysUtils/WindowMessages.h"

struct LMsg {
  HWND hwnd = nullptr;
  uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Queues the message for the window's thread and returns at once. A window of another process is
// reached over a local socket private to the user. False for a handle that is no window (posts to
// another process fail only when that process cannot be reached).
bool PostMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure now and returns its result; 0 (and nothing called) when the window
// is gone or belongs to another thread.
LRESULT SendMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's loop to end: GetMessage gives false once the posted messages are taken.
void PostQuitMessage(int32_t exitCode);

// Waits for the next message of the calling thread; false for WM_QUIT. With a window, only that
// window's messages are taken; with a range (minMessage..maxMessage, both 0 for all), only those.
bool GetMessage(LMsg& msg, HWND hwnd = nullptr, uint32_t minMessage = 0, uint32_t maxMessage = 0);
// As GetMessage without waiting: false when nothing is there. PM_REMOVE takes the message.
bool PeekMessage(LMsg& msg, HWND hwnd = nullptr, uint32_t minMessage = 0, uint32_t maxMessage = 0,
                 uint32_t remove = PM_REMOVE);
// As GetMessage with a time limit in milliseconds: false when nothing came (msg.message is then
// WM_NULL) or for WM_QUIT.
bool WaitMessageFor(LMsg& msg, uint32_t milliseconds);
// Calls the procedure of the message's window and returns its result; 0 when the window is gone.
// Exceptions of the procedure are logged and end there.
LRESULT DispatchMessage(const LMsg& msg);

// Window timers: every interval (at least 10 ms) the owner thread's loop makes WM_TIMER with the
// id in wParam. Setting an id again restarts it with the new interval. Returns id, or 0 when the
// window is gone.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t milliseconds);
bool KillTimer(HWND hwnd, uintptr_t id);
