/*
 * Holds the process's own record of key, cursor and capture state: the getters return what the
 * setters last stored, and the system is never asked. Key flags are separate atomics, read and
 * written without a lock, while cursor position, cursor handle and capture window share one mutex.
 * A single object, reached through State(), holds it all.
 */
#include "SysUtils/InputState.h"

#include <array>
#include <atomic>
#include <mutex>

namespace {

struct InputState {
  std::array<std::atomic<bool>, 256> keys{};
  std::mutex mutex;  // guards the fields below
  LPoint cursorPos;
  HCURSOR cursor = nullptr;
  HWND capture = nullptr;
};

InputState& State() {
  // Built on the first call, so code running during static initialization elsewhere can already
  // use it.
  static InputState state;
  return state;
}

}  // namespace

int16_t GetAsyncKeyState(int32_t virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  // 0x8000 sets the top bit, so a key that is down reads as -32768, a negative value, and one that
  // is up as 0.
  return State().keys[static_cast<size_t>(virtualKey)].load() ? static_cast<int16_t>(0x8000) : 0;
}

void SetAsyncKeyState(int32_t virtualKey, bool down) {
  if (virtualKey < 0 || virtualKey > 255) return;
  State().keys[static_cast<size_t>(virtualKey)].store(down);
}

bool GetCursorPos(LPoint& point) {
  std::lock_guard<std::mutex> lock(State().mutex);
  point = State().cursorPos;
  return true;
}

void SetCursorPos(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().cursorPos = LPoint{x, y};
}

// A cursor handle is the shape's number: there is nothing to load.
HCURSOR LoadCursor(int32_t cursorId) { return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(cursorId)); }

int32_t CursorId(HCURSOR cursor) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(cursor)); }

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> lock(State().mutex);
  HCURSOR previous = State().cursor;
  State().cursor = cursor;
  return previous;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().cursor;
}

HWND SetCapture(HWND hwnd) {
  std::lock_guard<std::mutex> lock(State().mutex);
  HWND previous = State().capture;
  State().capture = hwnd;
  return previous;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().capture;
}

bool ReleaseCapture() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().capture = nullptr;
  return true;
}
