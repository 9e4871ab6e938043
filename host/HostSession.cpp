/*
 * Carries out request lines against the library and answers each with a JSON line. PostRequest
 * copies a line into a window message, WindowProc takes it back on the UI thread, and Handle picks
 * the Do method by name and writes the answer that method filled in. A request must name a parent
 * made by "parent" or a view returned by "open", because the two maps are how ids and numbers
 * become handles. Notifications bypass this path and can appear between answers.
 */
#include "HostSession.h"

#include "OutputLines.h"
#include "Snapshot.h"
#include "SysUtils/DeviceContext.h"
#include "SysUtils/InputState.h"

namespace {

// The message's lParam owns a heap std::string that WindowProc deletes, so a sender must pass one
// made with new.
constexpr uint32_t kRequestMessage = WM_USER + 1;
const char16_t* const kParentClass = u"CarvelinParent";

LRESULT ParentProcedure(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// Uses no session state, so it needs no lock of its own; a null text is written as an empty
// string.
void OnNotification(void* view, const char16_t* text) {
  LJSON line;
  line.Set(u"event").SetString(u"callback");
  line.Set(u"view").SetUInt64(reinterpret_cast<uintptr_t>(view));
  line.Set(u"ms").SetInt64(OutputLines::Instance().ElapsedMs());
  line.Set(u"text").SetString(WideString(text ? text : u""));
  OutputLines::Instance().Write(line);
}

// An unknown or absent button counts as left, and an unknown type gives WM_NULL, which DoMouse
// reports as an error. Example: "dblclick" with "right" takes index 1 and gives WM_RBUTTONDBLCLK.
uint32_t ButtonMessage(const WideString& type, const WideString& button) {
  const int index = button == u"right" ? 1 : button == u"middle" ? 2 : 0;
  static const uint32_t down[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static const uint32_t up[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
  static const uint32_t dbl[] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
  if (type == u"down") return down[index];
  if (type == u"up") return up[index];
  if (type == u"dblclick") return dbl[index];
  if (type == u"move") return WM_MOUSEMOVE;
  if (type == u"wheel") return WM_MOUSEWHEEL;
  if (type == u"leave") return WM_MOUSELEAVE;
  return WM_NULL;
}

// Mouse key flags of the request: the buttons held and the modifier keys.
WPARAM MouseKeys(LJSON& request) {
  WPARAM keys = 0;
  if (request.Get("shift").GetBool()) keys |= MK_SHIFT;
  if (request.Get("ctrl").GetBool()) keys |= MK_CONTROL;
  LJSON& held = request.Get("buttons");
  for (int32_t i = 0; i < held.Size(); ++i) {
    const WideString b = held.Item(i)->GetString();
    // Unknown names add nothing. The button of a "down" request is not added by itself; the
    // request has to list it in "buttons".
    keys |= b == u"left" ? MK_LBUTTON : b == u"right" ? MK_RBUTTON : b == u"middle" ? MK_MBUTTON : 0;
  }
  return keys;
}

}  // namespace

HostSession::~HostSession() { CloseAll(); }

// The copy outlives the caller's buffer. A successful post hands it to WindowProc; a failed one
// leaves it here to be deleted.
bool HostSession::PostRequest(const std::string& line) {
  auto* copy = new std::string(line);
  if (Post(kRequestMessage, 0, reinterpret_cast<LPARAM>(copy))) return true;
  delete copy;
  return false;
}

// Clearing the map makes a repeated call do nothing, which matters because "quit", the end of
// main's loop and the destructor can each get here.
void HostSession::CloseAll() {
  for (const auto& [view, parent] : viewParents_) library_.close(reinterpret_cast<void*>(view));
  viewParents_.clear();
}

LRESULT HostSession::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message != kRequestMessage) return LWnd::WindowProc(message, wParam, lParam);
  // Owned before Handle runs, so the line is freed even if handling throws.
  std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lParam));
  Handle(*line);
  return 0;
}

void HostSession::Answer(const WideString& request, LJSON& answer) {
  answer.Set(u"answer").SetString(request);
  OutputLines::Instance().Write(answer);
}

void HostSession::Handle(const std::string& line) {
  LJSON request;
  LJSON answer;
  if (!request.LoadUtf8(line.c_str()) || request.Type() != kJsonObject) {
    answer.Set(u"error").SetString(u"the request is no JSON object");
    Answer(u"", answer);
    return;
  }
  const WideString name = request.Get("request").GetString();
  if (name == u"parent") DoParent(request, answer);
  else if (name == u"open") DoOpen(request, answer);
  else if (name == u"execute") DoExecute(request, answer);
  else if (name == u"close") DoClose(request, answer);
  else if (name == u"mouse") DoMouse(request, answer);
  else if (name == u"key") DoKey(request, answer);
  else if (name == u"cursorpos") {
    SetCursorPos(request.Get("x").GetInt(), request.Get("y").GetInt());
  } else if (name == u"cursor") DoCursor(request, answer);
  else if (name == u"snapshot") DoSnapshot(request, answer);
  else if (name == u"quit") {
    // Views close while the message loop still exists. PostQuitMessage just makes the loop end
    // later, so the answer below is still written.
    CloseAll();
    PostQuitMessage(0);
  } else {
    answer.Set(u"error").SetString(u"unknown request");
  }
  Answer(name, answer);
}

HWND HostSession::ParentOf(LJSON& request) {
  auto it = parents_.find(request.Get("parent").GetInt());
  return it == parents_.end() ? nullptr : it->second;
}

// The number in a request becomes a pointer only if it is a key of the open views, so a closed or
// invented view yields nullptr.
void* HostSession::ViewOf(LJSON& request) {
  const uint64_t view = request.Get("view").GetUInt64();
  return viewParents_.count(view) ? reinterpret_cast<void*>(view) : nullptr;
}

void HostSession::DoParent(LJSON& request, LJSON& answer) {
  const int32_t id = request.Get("id").GetInt();
  const int32_t x = request.Get("x").GetInt(), y = request.Get("y").GetInt();
  const int32_t width = request.Get("width").GetInt(), height = request.Get("height").GetInt();
  // A new id inserts a null entry. If creation fails the entry stays null, and the next request
  // with that id tries again; an existing parent is moved instead.
  HWND& parent = parents_[id];
  if (!parent) {
    if (!IsClassRegistered(kParentClass)) RegisterClass(LWindowClass{kParentClass, ParentProcedure, 0});
    // A top-level window: its rectangle is in screen coordinates.
    parent = CreateWindowEx(kParentClass, WS_VISIBLE, x, y, width, height, nullptr, nullptr);
  } else {
    MoveWindow(parent, x, y, width, height, true);
  }
  answer.Set(u"id").SetInt(id);
  answer.Set(u"ok").SetBool(parent != nullptr);
}

void HostSession::DoOpen(LJSON& request, LJSON& answer) {
  HWND parent = ParentOf(request);
  void* view = library_.open(parent, request.Get("mode").GetString().c_str(), OnNotification);
  if (view) {
    viewParents_[reinterpret_cast<uintptr_t>(view)] = parent;
    answer.Set(u"view").SetUInt64(reinterpret_cast<uintptr_t>(view));
  } else {
    answer.Set(u"view");  // null
  }
}

void HostSession::DoExecute(LJSON& request, LJSON& answer) {
  // "text" is passed as it stands; "command" is serialised first. A view of 0 is the null handle.
  WideString text = request.Get("text").GetString();
  // IsEnd tells an absent "text" from an empty one, which is passed on as empty.
  if (request.Get("text").IsEnd()) text = request.Get("command").ToString();
  void* view = request.Get("view").GetUInt64() == 0 ? nullptr : ViewOf(request);
  if (!view && request.Get("view").GetUInt64() != 0) {
    answer.Set(u"error").SetString(u"no such view");
    return;
  }
  answer.Set(u"reply").SetString(WideString(library_.execute(view, text.c_str())));
}

void HostSession::DoClose(LJSON& request, LJSON& answer) {
  void* view = ViewOf(request);
  if (!view) {
    answer.Set(u"error").SetString(u"no such view");
    return;
  }
  library_.close(view);
  viewParents_.erase(reinterpret_cast<uintptr_t>(view));
}

// A window holding the capture gets the input even when the point lies outside it. The point goes
// through screen coordinates because the target need not be a direct child of the parent. Example:
// with a target at (10, 30) in the parent, (50, 40) becomes (40, 10).
HWND HostSession::TargetAt(HWND parent, LPoint& point) {
  HWND target = GetCapture();
  if (!target || !IsWindow(target)) target = ChildWindowFromPoint(parent, point);
  if (!target) return nullptr;
  ClientToScreen(parent, point);
  ScreenToClient(target, point);
  return target;
}

void HostSession::DoMouse(LJSON& request, LJSON& answer) {
  HWND parent = ParentOf(request);
  LPoint point{request.Get("x").GetInt(), request.Get("y").GetInt()};
  // Kept apart because TargetAt rewrites point, while the cursor and the wheel need the screen
  // position.
  LPoint screen = point;
  ClientToScreen(parent, screen);
  SetCursorPos(screen.x, screen.y);
  HWND target = TargetAt(parent, point);
  const uint32_t message = ButtonMessage(request.Get("type").GetString(), request.Get("button").GetString());
  if (!target || message == WM_NULL) {
    answer.Set(u"error").SetString(u"no window under the point or unknown type");
    return;
  }
  WPARAM wParam = MouseKeys(request);
  // The wheel carries its point on the screen and its delta in the high word.
  LPARAM lParam = MakeLParam(point.x, point.y);
  if (message == WM_MOUSEWHEEL) {
    // The 16-bit cast keeps a negative delta from setting bits above the high word: -120 becomes
    // 0xFF88, then 0xFF880000, and the key flags stay in the low word.
    wParam |= static_cast<WPARAM>(static_cast<uint16_t>(request.Get("delta").GetInt())) << 16;
    lParam = MakeLParam(screen.x, screen.y);
  }
  // SendMessage returns after the window has handled the input, so callbacks made during it on
  // this thread are printed before the answer.
  SendMessage(target, message, wParam, lParam);
}

void HostSession::DoKey(LJSON& request, LJSON& answer) {
  HWND parent = ParentOf(request);
  LPoint point{request.Get("x").GetInt(), request.Get("y").GetInt()};
  HWND target = TargetAt(parent, point);
  if (!target) {
    answer.Set(u"error").SetString(u"no window under the point");
    return;
  }
  // The modifiers are set just for the synchronous SendMessage below and released afterwards, so
  // they do not carry over into later requests.
  SetAsyncKeyState(VK_SHIFT, request.Get("shift").GetBool());
  SetAsyncKeyState(VK_CONTROL, request.Get("ctrl").GetBool());
  SetAsyncKeyState(VK_MENU, request.Get("alt").GetBool());
  // Any type other than "up", even a missing one, is a key press.
  const bool down = request.Get("type").GetString() != u"up";
  SendMessage(target, down ? WM_KEYDOWN : WM_KEYUP, request.Get("key").GetUInt(), 0);
  SetAsyncKeyState(VK_SHIFT, false);
  SetAsyncKeyState(VK_CONTROL, false);
  SetAsyncKeyState(VK_MENU, false);
}

void HostSession::DoCursor(LJSON& request, LJSON& answer) {
  // The window under the cursor chooses the shape; a window that does not keeps the arrow.
  HWND parent = ParentOf(request);
  LPoint screen;
  GetCursorPos(screen);
  LPoint point = screen;
  ScreenToClient(parent, point);
  // Reset first, or the shape left by an earlier window would be reported for one that sets none.
  SetCursor(LoadCursor(IDC_ARROW));
  if (HWND target = TargetAt(parent, point)) SendMessage(target, WM_SETCURSOR, WindowHandleValue(target), 0);
  answer.Set(u"cursor").SetInt(CursorId(GetCursor()));
}

void HostSession::DoSnapshot(LJSON& request, LJSON& answer) {
  void* view = ViewOf(request);
  // The image is that of the first child of the view's parent, since the session keeps no window
  // handle for the view itself.
  HWND window = view ? GetWindow(viewParents_[reinterpret_cast<uintptr_t>(view)], GW_CHILD) : nullptr;
  HDC dc = window ? GetDC(window) : nullptr;
  if (!dc) {
    answer.Set(u"error").SetString(u"no such view");
    return;
  }
  answer.Set(u"width").SetInt(dc->Width());
  answer.Set(u"height").SetInt(dc->Height());
  const WideString path = request.Get("path").GetString();
  // Without a path nothing is saved and "saved" is false, but the size and texts are still
  // answered.
  answer.Set(u"saved").SetBool(!path.empty() && SaveDeviceContextPng(*dc, path.ToUtf8()));
  // The words on the window as its last frame drew them, for checks that read a view as the user does.
  LJSON& texts = answer.Set(u"texts");
  for (const LDrawnText& drawn : dc->DrawnTexts().Items()) {
    LJSON& item = *texts.AddItem();
    item.Set(u"x").SetInt(drawn.box.left);
    item.Set(u"y").SetInt(drawn.box.top);
    item.Set(u"text").SetString(WideString(drawn.text));
  }
}
