// LFrameObject: the library's thin child window inside a window of the host. It turns window
// messages into calls of its virtual operations on the window's thread, can keep covering its
// parent's client area (checked every 10 ms), and lets any thread hand a JSON message to the
// window's thread with UserMessage.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "SysUtils/DeviceContext.h"
#include "SysUtils/MessageLoop.h"
#include "SysUtils/Point.h"
#include "SysUtils/Rect.h"
#include "SysUtils/Window.h"

class LJSON;
class LFrameObject;
class LStream;

// Where a message from another thread is to go: a frame and the generation it had when the target
// was taken. Frames are made and freed all the time, and a new one may take the address of a closed
// one; the generation, unique to each frame of the process run, keeps a late message for the closed
// frame from reaching the new one. Take a target only while the frame is alive (on its thread).
struct LFrameTarget {
  LFrameTarget() = default;
  LFrameTarget(LFrameObject* frame);  // NOLINT: a live frame converts where a target is stored
  LFrameObject* frame = nullptr;
  uint64_t generation = 0;
  bool operator==(const LFrameTarget&) const = default;
  explicit operator bool() const { return frame != nullptr; }
};

// Flags of pointer and key events.
enum LShiftState : uint8_t {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32,
  ssWheel = 64,
};

// The frame's own message: a UserMessage from another thread; lParam names the waiting message.
constexpr uint32_t WM_FRAME_USER_MESSAGE = 1725;
// The internal timer of a frame that follows its parent.
constexpr uint32_t kFollowParentTimer = 0xFFFFFFFFu;

class LFrameObject {
 public:
  LFrameObject() = default;
  virtual ~LFrameObject();
  LFrameObject(const LFrameObject&) = delete;
  LFrameObject& operator=(const LFrameObject&) = delete;

  virtual void OnCreate() {}
  virtual void OnDestroy() {}
  virtual void OnPaint(HDC dc) {}
  virtual void OnSize() {}
  virtual void OnMouseDown(uint8_t flags, const LPoint& point) {}
  virtual void OnMouseUp(uint8_t flags, const LPoint& point) {}
  virtual void OnMouseMove(uint8_t flags, const LPoint& point) {}
  virtual void OnMouseLeave() {}
  virtual void OnDblClick(uint8_t flags, const LPoint& point) {}
  virtual void OnMouseWheel(uint8_t flags, int32_t delta, const LPoint& point) {}
  virtual void OnKeyDown(uint8_t flags, uint32_t key) {}
  virtual void OnKeyUp(uint8_t flags, uint32_t key) {}
  // True when the cursor was set.
  virtual bool OnSetCursor() { return false; }
  virtual void OnTimer(uint32_t id) {}
  virtual void OnSetFocus() {}
  virtual void OnKillFocus() {}
  virtual void OnUserMessage(const LJSON& message, LStream* data) {}

  // Makes the window inside parent on the calling thread, which becomes the window's thread. With
  // follow the frame covers the parent's client area; without it the window has zero size. True
  // also when the window exists already; false without parent or when the window cannot be made.
  bool Create(HWND parent, bool follow);
  // A window timer; the id is recorded. The internal id 0xFFFFFFFF is refused.
  void SetTimer(uint32_t id, uint32_t milliseconds);
  void KillTimer(uint32_t id);

  // Hands the message (a deep copy of it and of data's content) to the window's thread; on that
  // thread OnUserMessage runs at once. Any thread may call it, also with a frame that may have been
  // destroyed meanwhile: the frame is looked up first, and a message for a frame that is gone is
  // dropped with a log record. Messages from one thread arrive in their order, each once.
  void UserMessage(const LJSON& message, LStream* data);
  void UserMessage(const LJSON& message);
  // The same for a frame known only by a target taken earlier: a target whose frame is gone, or
  // whose address now belongs to a newer frame, drops the message with a log record.
  static void UserMessageTo(const LFrameTarget& target, const LJSON& message, LStream* data = nullptr);
  // True while the target's frame exists (the same frame, not a newer one at its address).
  static bool Exists(const LFrameTarget& target);

  std::thread::id ThreadId() const { return threadId_; }
  // Unique to this frame among all frames of the process run.
  uint64_t Generation() const { return generation_; }
  HWND ParentWnd() const { return parentWnd_; }
  HWND Handle() const { return handle_; }
  const LRect& ClientRect() const { return clientRect_; }
  const LRect& ScreenRect() const { return screenRect_; }
  bool FollowParent() const { return followParent_; }
  const std::vector<uint32_t>& TimerIds() const { return timerIds_; }
  // The window's own device context, taken on first need and sized to the window's client area at
  // each call; null unless the frame follows its parent and has a window.
  HDC WindowDC();

  // The window class name of the process ("LWFO" and a number unique to the run); empty until the
  // first frame was created.
  static WideString ClassName();
  // The number in a message's "command" member: a whole JSON number, or a text of digits alone; 0
  // when missing, anything else ("131x", 131.5, true) or when the message is no object. The message
  // is not changed.
  static int32_t CommandOf(const LJSON& message);
  // Messages handed over by UserMessage that no window has taken yet (for checks of leaks).
  static size_t WaitingMessageCount();

 private:
  static LRESULT WndProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
  LRESULT Dispatch(uint32_t message, WPARAM wParam, LPARAM lParam);
  void FollowParentStep();
  void DeliverWaiting(LPARAM id);
  void PostFromOtherThread(const LJSON& message, LStream* data);

  static uint64_t NextGeneration();

  const uint64_t generation_ = NextGeneration();
  std::thread::id threadId_;
  std::vector<uint32_t> timerIds_;
  HDC windowDC_ = nullptr;
  HWND parentWnd_ = nullptr;
  HWND handle_ = nullptr;
  LRect clientRect_;
  LRect screenRect_;
  bool followParent_ = false;
};
