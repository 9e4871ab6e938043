/*
 * Wraps a child window in an object whose virtual-style handlers receive the window's messages.
 * Create registers the class once and makes the window; WM_CREATE enters the frame in a
 * process-wide map, through which WndProc finds it and passes each message to Dispatch. User
 * messages run directly on the frame's own thread, while other threads leave them in the message
 * store and post their number. The map's mutex is not recursive, so it must be free whenever a
 * handler runs. A timer polls the parent so that the frame keeps to its size and place.
 */
#include "Strandel/FrameObject.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "FrameMessageStore.h"
#include "SysUtils/InputState.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/UniqueId.h"
#include "SysUtils/WindowLayerLog.h"

namespace {

// The frames of the process by window handle. The lock also keeps a frame alive while another
// thread hands it a message: the destructor leaves the map under it before anything is torn down.
struct FrameMap {
  std::mutex mutex;
  std::map<HWND, LFrameObject*> frames;

  // Only the frame the target was taken from: a newer frame at the same address is another one.
  bool Contains(const LFrameTarget& target) {
    // The target's pointer is only compared, never followed, until it is found among the live
    // frames, so a target whose frame is gone does no harm. The caller must hold the mutex.
    if (!target.frame) return false;
    for (const auto& [hwnd, f] : frames)
      if (f == target.frame) return f->Generation() == target.generation;
    return false;
  }
  LFrameObject* Find(HWND hwnd) {
    auto it = frames.find(hwnd);
    return it == frames.end() ? nullptr : it->second;
  }
};

FrameMap& Frames() {
  // Allocated once and never deleted, so a frame or thread that ends late in the process still
  // finds a valid mutex.
  static FrameMap* const map = new FrameMap;
  return *map;
}

// The frame whose window is being made on this thread; its WM_CREATE binds the handle to it.
thread_local LFrameObject* frameBeingCreated = nullptr;

struct WindowClass {
  std::once_flag once;
  WideString name;
  bool registered = false;
};

WindowClass& Class() {
  static WindowClass windowClass;
  return windowClass;
}

uint8_t MouseFlags(WPARAM wParam) {
  uint8_t flags = 0;
  if (wParam & MK_LBUTTON) flags |= ssLeft;
  if (wParam & MK_RBUTTON) flags |= ssRight;
  if (wParam & MK_MBUTTON) flags |= ssMiddle;
  if (wParam & MK_CONTROL) flags |= ssCtrl;
  if (wParam & MK_SHIFT) flags |= ssShift;
  return flags;
}

// A press, release or double click: the button itself plus ctrl and shift. The button messages
// come in threes (down, up, double click) for the left, right and middle button.
uint8_t ButtonFlags(uint32_t message, WPARAM wParam) {
  static constexpr uint8_t buttons[] = {ssLeft, ssRight, ssMiddle};
  // WM_RBUTTONDOWN lies 3 above WM_LBUTTONDOWN, so 3 / 3 gives index 1, the right button. The
  // button comes from the message because the wParam of a release no longer contains the button
  // let go.
  uint8_t flags = buttons[(message - WM_LBUTTONDOWN) / 3 % 3];
  if (wParam & MK_CONTROL) flags |= ssCtrl;
  if (wParam & MK_SHIFT) flags |= ssShift;
  return flags;
}

// Key messages carry the key code in wParam and no modifiers, so these are asked for separately;
// the bit 0x8000 is set while a key is down.
uint8_t KeyFlags() {
  uint8_t flags = 0;
  if (GetAsyncKeyState(VK_CONTROL) & 0x8000) flags |= ssCtrl;
  if (GetAsyncKeyState(VK_SHIFT) & 0x8000) flags |= ssShift;
  if (GetAsyncKeyState(VK_MENU) & 0x8000) flags |= ssAlt;
  return flags;
}

// The words are signed because a captured mouse can be left of or above the window: a low word of
// 0xFFFB is x = -5, not 65531.
LPoint PointOf(LPARAM lParam) { return LPoint{SignedLowWord(lParam), SignedHighWord(lParam)}; }

// The parent's client rectangle and the same rectangle on the screen.
bool ParentRects(HWND parent, LRect& client, LRect& screen) {
  if (!GetClientRect(parent, client)) return false;
  LPoint origin{client.left, client.top};
  ClientToScreen(parent, origin);
  // A client area of 800 by 600 whose corner lies at 100, 50 on the screen gives 100, 50, 900,
  // 650.
  screen = LRect(origin.x, origin.y, origin.x + client.right - client.left, origin.y + client.bottom - client.top);
  return true;
}

WideString CommandText(const LJSON& message) { return WideString(LFrameObject::CommandOf(message)); }

}  // namespace

// Reads the generation from the frame itself, so a target must be made while the frame is alive.
// Null gives generation 0, which NextGeneration does not hand out at its start, as it begins with
// 1.
LFrameTarget::LFrameTarget(LFrameObject* target) : frame(target), generation(target ? target->Generation() : 0) {}

uint64_t LFrameObject::NextGeneration() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

LFrameObject::~LFrameObject() {
  // Goes over a copy, because KillTimer erases from timerIds_ during the loop.
  for (uint32_t id : std::vector<uint32_t>(timerIds_)) KillTimer(id);
  {
    FrameMap& map = Frames();
    std::lock_guard<std::mutex> lock(map.mutex);
    for (auto it = map.frames.begin(); it != map.frames.end();) {
      if (it->second == this)
        it = map.frames.erase(it);
      else
        ++it;
    }
  }
  // No thread can add a message for this frame any more; those still waiting go with it.
  LFrameMessageStore::Instance().DropAllFor(this);
  if (windowDC_) ReleaseDC(handle_, windowDC_);
  // The frame has left the map by now, so messages sent during the destruction go to DefWindowProc
  // and no handler runs on the half-destroyed object.
  if (handle_) DestroyWindow(handle_);
}

WideString LFrameObject::ClassName() {
  WindowClass& windowClass = Class();
  return windowClass.registered ? windowClass.name : WideString();
}

// The first parent given stays; a later call does not replace it. Once the window exists, a
// further call makes no second one and returns true.
bool LFrameObject::Create(HWND parent, bool follow) {
  if (!parentWnd_) parentWnd_ = parent;
  followParent_ = follow;
  // Filled before the window is made, since its first size is taken from clientRect_.
  if (follow) ParentRects(parentWnd_, clientRect_, screenRect_);
  if (!parentWnd_) return false;
  if (handle_) return true;

  ConnectWindowLayerLog();
  WindowClass& windowClass = Class();
  // Runs once for the process, whichever frame comes first. A registration that fails is not
  // repeated, and Create then returns false for the frames that follow.
  std::call_once(windowClass.once, [&] {
    windowClass.name = WideString(u"LWFO") + WideString(static_cast<unsigned long long>(CreateUniqueID()));
    windowClass.registered = RegisterClass(LWindowClass{windowClass.name, &LFrameObject::WndProc, CS_DBLCLKS | CS_OWNDC});
    if (!windowClass.registered) Log(2, u"LFrameObject::Create", u"The window class cannot be registered: " + windowClass.name);
  });
  if (!windowClass.registered) return false;

  // Set before CreateWindowEx, because OnCreate runs inside that call and the frame is already in
  // the map: a user message sent from there must be recognised as coming from the frame's own
  // thread.
  threadId_ = std::this_thread::get_id();
  frameBeingCreated = this;
  HWND hwnd = CreateWindowEx(windowClass.name, WS_CHILD | WS_VISIBLE, 0, 0, clientRect_.right, clientRect_.bottom,
                             parentWnd_, nullptr);
  // WM_CREATE normally clears this already. If creation failed before that message, a later window
  // on this thread must not be bound to this frame.
  frameBeingCreated = nullptr;
  if (!hwnd) {
    Log(2, u"LFrameObject::Create", u"The window cannot be created: the parent is no window");
    return false;
  }
  handle_ = hwnd;
  if (followParent_) ::SetTimer(handle_, kFollowParentTimer, 10);
  return true;
}

void LFrameObject::SetTimer(uint32_t id, uint32_t milliseconds) {
  if (!handle_) return;
  if (!IsWindow(handle_)) {
    Log(2, u"LFrameObject::SetTimer", u"Is not Window.");
    return;
  }
  // This id belongs to the parent poll, whose ticks Dispatch keeps from OnTimer, so a request for
  // it is ignored.
  if (id == kFollowParentTimer) return;
  if (::SetTimer(handle_, id, milliseconds) == 0) Log(0, u"LFrameObject::SetTimer", u"The timer cannot be started");
  timerIds_.push_back(id);
}

void LFrameObject::KillTimer(uint32_t id) {
  if (!handle_) return;
  ::KillTimer(handle_, id);
  auto it = std::find(timerIds_.begin(), timerIds_.end(), id);
  if (it != timerIds_.end()) timerIds_.erase(it);
}

// Only a frame that follows its parent and has a window gets a context; others get null.
HDC LFrameObject::WindowDC() {
  if (!followParent_ || !handle_) return nullptr;
  // The same context every time; asking again brings it to the window's current size.
  windowDC_ = GetDC(handle_);
  return windowDC_;
}

void LFrameObject::UserMessage(const LJSON& message) {
  LMemoryStream empty(8192);
  UserMessage(message, &empty);
}

void LFrameObject::UserMessage(const LJSON& message, LStream* data) { UserMessageTo(this, message, data); }

bool LFrameObject::Exists(const LFrameTarget& target) {
  FrameMap& map = Frames();
  std::lock_guard<std::mutex> lock(map.mutex);
  return map.Contains(target);
}

// On the frame's own thread the handler has finished when this returns; from another thread the
// message is only queued. A message sent directly can therefore overtake ones still waiting.
// Exceptions, including those of the handler, are logged and do not reach the caller.
void LFrameObject::UserMessageTo(const LFrameTarget& target, const LJSON& message, LStream* data) {
  try {
    FrameMap& map = Frames();
    std::unique_lock<std::mutex> lock(map.mutex);
    LFrameObject* const frame = target.frame;
    if (!map.Contains(target)) {
      lock.unlock();
      Log(1, u"LFrameObject::UserMessage", u"The window is closed; message dropped, command " + CommandText(message));
      return;
    }
    if (!frame->handle_) return;
    if (frame->threadId_ == std::this_thread::get_id()) {
      // Released before the handler runs: it may send another message or destroy a frame, and both
      // lock this mutex again.
      lock.unlock();
      LMemoryStream empty(8192);
      frame->OnUserMessage(message, data ? data : &empty);
      return;
    }
    // The lock is still held here, so the destructor, which needs it to leave the map, cannot
    // finish while the message is being handed over.
    frame->PostFromOtherThread(message, data);
  } catch (const std::exception& e) {
    Log(2, u"LFrameObject::UserMessage",
        u"An std exception error! value:" + message.ToString() + u" excption:" + WideString(e.what()));
  } catch (...) {
    Log(2, u"LFrameObject::UserMessage", u"An unknown exception error!value:" + message.ToString());
  }
}

// Under the frame map's lock.
void LFrameObject::PostFromOtherThread(const LJSON& message, LStream* data) {
  auto waiting = std::make_unique<LFrameMessageStore::Message>();
  waiting->target = this;
  waiting->json = message;
  if (data && data->GetSize() > 0) {
    // The stream is copied from its start wherever the caller had read to, and the caller's
    // position is put back afterwards.
    const uint64_t position = data->GetPosition();
    data->SetPosition(0);
    waiting->data.CopyFrom(*data, data->GetSize());
    data->SetPosition(position);
    waiting->data.SetPosition(0);
  }
  LFrameMessageStore& store = LFrameMessageStore::Instance();
  // Stored before it is posted, as the frame's thread may handle the posted number at once and
  // must find the message.
  const uint64_t number = store.Add(std::move(waiting));
  // A window destroyed meanwhile takes no message: its message is dropped here, not kept.
  if (!PostMessage(handle_, WM_FRAME_USER_MESSAGE, 0, static_cast<LPARAM>(number))) store.Take(number);
}

void LFrameObject::DeliverWaiting(LPARAM id) {
  // Taken out before the handler runs, so even if the handler throws the message is not delivered
  // again. A number whose message was dropped yields null and is ignored.
  std::unique_ptr<LFrameMessageStore::Message> waiting = LFrameMessageStore::Instance().Take(static_cast<uint64_t>(id));
  if (!waiting) return;
  if (waiting->target != this) {
    Log(1, u"LFrameObject::UserMessage", u"A message for another window was dropped, command " + CommandText(waiting->json));
    return;
  }
  OnUserMessage(waiting->json, &waiting->data);
}

LRESULT LFrameObject::WndProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  LFrameObject* frame = nullptr;
  {
    FrameMap& map = Frames();
    std::lock_guard<std::mutex> lock(map.mutex);
    // CreateWindowEx has not returned yet, so the handle is stored here for OnCreate to use.
    // Messages arriving before this one find no frame and get the default handling.
    if (message == WM_CREATE && frameBeingCreated) {
      frameBeingCreated->handle_ = hwnd;
      map.frames.emplace(hwnd, frameBeingCreated);
      frameBeingCreated = nullptr;
    }
    frame = map.Find(hwnd);
  }
  if (!frame) return DefWindowProc(hwnd, message, wParam, lParam);
  // The map's lock ends before this point because handlers can cause further messages, which enter
  // WndProc again. An exception must not pass through the window system, so it is logged and the
  // message answered with 0.
  try {
    return frame->Dispatch(message, wParam, lParam);
  } catch (const std::exception& e) {
    Log(2, u"LFrameObject::_WndProc",
        WideString(e.what()) + WideString(message) + u"|wParam:" + WideString(static_cast<unsigned long long>(wParam)) +
            u"|lParam:" + WideString(static_cast<long long>(lParam)));
  } catch (...) {
    Log(2, u"LFrameObject::_WndProc",
        u"An unknown exception error! iMsg: " + WideString(message) + u"|wParam:" +
            WideString(static_cast<unsigned long long>(wParam)) + u"|lParam:" + WideString(static_cast<long long>(lParam)));
  }
  return 0;
}

LRESULT LFrameObject::Dispatch(uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: OnCreate(); return 0;
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_SIZE: OnSize(); return 0;
    case WM_SETFOCUS: OnSetFocus(); return 0;
    case WM_KILLFOCUS: OnKillFocus(); return 0;
    case WM_PAINT: {
      LPaintStruct paint;
      // BeginPaint also marks the window's invalid area as painted; without it the system would
      // keep sending WM_PAINT.
      HDC dc = BeginPaint(handle_, paint);
      OnPaint(dc);
      EndPaint(handle_, paint);
      return 0;
    }
    case WM_SETCURSOR:
      if (OnSetCursor()) return 1;
      return DefWindowProc(handle_, message, wParam, lParam);
    case WM_KEYDOWN: OnKeyDown(KeyFlags(), static_cast<uint32_t>(wParam)); return 0;
    case WM_KEYUP: OnKeyUp(KeyFlags(), static_cast<uint32_t>(wParam)); return 0;
    case WM_TIMER:
      if (static_cast<uint32_t>(wParam) == kFollowParentTimer)
        FollowParentStep();
      else
        OnTimer(static_cast<uint32_t>(wParam));
      return 0;
    case WM_MOUSEMOVE: OnMouseMove(MouseFlags(wParam), PointOf(lParam)); return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      // With the capture, moves and the release still reach this window when the mouse is dragged
      // outside it.
      SetCapture(handle_);
      OnMouseDown(ButtonFlags(message, wParam), PointOf(lParam));
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      if (GetCapture() == handle_) ReleaseCapture();
      OnMouseUp(ButtonFlags(message, wParam), PointOf(lParam));
      return 0;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: OnDblClick(ButtonFlags(message, wParam), PointOf(lParam)); return 0;
    case WM_MOUSEWHEEL: {
      // The high word is signed: 0xFF88 is -120, one notch towards the user.
      const int32_t delta = SignedHighWord(static_cast<int64_t>(wParam));
      const uint8_t flags = MouseFlags(static_cast<WPARAM>(LowWord(static_cast<int64_t>(wParam)))) | ssWheel;
      // The system gives the point on the screen.
      LPoint point = PointOf(lParam);
      // With the client area's left at 0 and its screen position at 100, a screen x of 130 becomes
      // 30. This relies on the rectangles that the parent poll keeps current.
      point.x += clientRect_.left - screenRect_.left;
      point.y += clientRect_.top - screenRect_.top;
      OnMouseWheel(flags, delta, point);
      return 0;
    }
    case WM_MOUSELEAVE: OnMouseLeave(); return 0;
    case WM_FRAME_USER_MESSAGE: DeliverWaiting(lParam); return 0;
    default: return DefWindowProc(handle_, message, wParam, lParam);
  }
}

void LFrameObject::FollowParentStep() {
  if (!parentWnd_) return;
  LRect client, screen;
  if (!ParentRects(parentWnd_, client, screen)) return;
  if (!(client == clientRect_)) {
    // Both are stored before MoveWindow, which can send WM_SIZE at once; OnSize then already sees
    // the new rectangles.
    clientRect_ = client;
    screenRect_ = screen;
    MoveWindow(handle_, client.left, client.top, client.right - client.left, client.bottom - client.top, true);
    return;
  }
  if (!(screen == screenRect_)) {
    screenRect_ = screen;
    // The parent has moved without changing size, so no WM_SIZE will come and the handler is
    // called directly.
    OnSize();
  }
}

// Returns 0 for a message that names no command.
int32_t LFrameObject::CommandOf(const LJSON& message) {
  // Reading a member of a document that is no object would make it one.
  if (message.Type() != kJsonObject) return 0;
  LJSON& command = const_cast<LJSON&>(message).Get("command");
  // Only a whole number names a command: "131x" or 131.5 must not run 131.
  switch (command.Type() & 0xFF) {
    case kJsonNumber:
    case kJsonInt64: return command.GetInt();
    case kJsonDouble: {
      const double value = command.GetDouble();
      // 131.0 equals its whole part and gives 131; 131.5 differs from 131 and gives 0.
      return value == static_cast<double>(command.GetInt()) ? command.GetInt() : 0;
    }
    case kJsonString: {
      const WideString text = command.GetString();
      // Nine digits give at most 999999999, which fits in 32 bits; ten could overflow. A sign is
      // refused below, so "-5" gives 0.
      if (text.empty() || text.Length() > 9) return 0;
      for (char16_t c : text)
        if (c < u'0' || c > u'9') return 0;
      return text.ToInt();
    }
    default: return 0;
  }
}

// Counts the messages waiting for all frames of the process together.
size_t LFrameObject::WaitingMessageCount() { return LFrameMessageStore::Instance().Count(); }
