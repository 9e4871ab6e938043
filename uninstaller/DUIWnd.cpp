/*
 * Runs a frameless window whose look, size and hit areas come from a loaded skin. Creation passes
 * the object through the window's creation parameter; the window procedure stores it as the
 * window's user data and hands it the messages that follow. WM_CREATE loads the skin, resizes the
 * window and announces "windowinit"; later a mouse release over a button becomes a "click"
 * notification for the handlers attached to that control. The object belongs to its window and
 * deletes itself when the window is destroyed.
 */
#include "DUIWnd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "SkinPainter.h"
#include "SkinResources.h"
#include "SysUtils/DeviceContext.h"
#include "SysUtils/MessageLoop.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "WindowKitMessages.h"

namespace {

// Upper-casing makes the comparison ignore case. HitTest and ClickAt share this test, so a control
// that can be clicked never acts as a drag area.
bool IsButtonClass(const LSkinControl* control) {
  const WideString name = control->ClassName().UpperCase();
  return name == u"BUTTONUI" || name == u"OPTIONUI";
}

}  // namespace

bool CDUIWnd::Create(const WideString& title, int32_t x, int32_t y, int32_t width, int32_t height) {
  const WideString className = WindowClassName();
  // The class is registered once per name; later windows with the same class name reuse it.
  if (!IsClassRegistered(className)) {
    LWindowClass windowClass;
    windowClass.name = className;
    windowClass.procedure = &CDUIWnd::WindowProcedure;
    windowClass.style = WindowClassStyle();
    if (!RegisterClass(windowClass)) return false;
  }
  (void)title;  // no screen, no title bar: the title is only the skin's text
  constexpr uint32_t kOverlappedVisible = 0x16CF0000u;
  hwnd_ = CreateWindowEx(className, kOverlappedVisible, x, y, width, height, nullptr, this);
  return hwnd_ != nullptr;
}

LRESULT CDUIWnd::WindowProcedure(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<CDUIWnd*>(GetWindowUserData(hwnd));
  // Until this message the user data is empty. hwnd_ is set here because OnCreate needs it before
  // CreateWindowEx has returned to Create.
  if (message == WM_CREATE) {
    self = static_cast<CDUIWnd*>(reinterpret_cast<LCreateStruct*>(lParam)->createParam);
    SetWindowUserData(hwnd, self);
    self->hwnd_ = hwnd;
  }
  if (!self) return DefWindowProc(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // The link is cut before the object deletes itself, so a later message finds no object and
    // takes the default path. self must not be used after OnWindowDestroyed.
    SetWindowUserData(hwnd, nullptr);
    self->OnWindowDestroyed();
    return 0;
  }
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT CDUIWnd::HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  bool handled = false;
  switch (message) {
    case WM_CREATE:
      return OnCreate();
    case WM_SIZE: {
      const LRESULT result = OnSizeChanged(message, wParam, lParam, handled);
      if (handled) return result;
      break;
    }
    case WM_NCPAINT:
    case WM_NCCALCSIZE:
      return 0;  // no frame: the client area is the whole window
    case WM_SYSCOMMAND:
      if (wParam == SC_CLOSE) return 0;  // Alt+F4 and the task bar do not close it
      break;
    case WM_NCHITTEST: {
      // This message carries screen coordinates, which can be negative, hence the signed words and
      // the conversion. WM_LBUTTONUP already carries client coordinates and needs none.
      LPoint point{SignedLowWord(lParam), SignedHighWord(lParam)};
      ScreenToClient(hwnd_, point);
      return HitTest(point.x, point.y);
    }
    case WM_KEYDOWN:
      if (wParam == static_cast<WPARAM>(VK_RETURN) || wParam == static_cast<WPARAM>(VK_ESCAPE))
        return OnDefaultKey(static_cast<int32_t>(wParam));
      break;
    case WM_LBUTTONUP:
      ClickAt(SignedLowWord(lParam), SignedHighWord(lParam));
      return 0;
    case WM_PAINT: {
      LPaintStruct paint;
      if (HDC dc = BeginPaint(hwnd_, paint)) PaintSkin(skin_, *dc);
      EndPaint(hwnd_, paint);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProc(hwnd_, message, wParam, lParam);
}

LRESULT CDUIWnd::OnCreate() {
  // For source kind 3 the skin file text is read as a resource number, so "134" loads resource
  // 134. Any other kind counts as a failed load and ends the process.
  const bool loaded = SkinSourceKind() == 3 ? skin_.Load(SkinXmlResource(std::atoi(std::string(SkinFile().ToUtf8()).c_str())))
                                            : false;
  if (!loaded) {
    // The window kit's message box; there is no screen, so it goes to the terminal.
    std::fprintf(stderr, "Duilib: %s\n", std::string(WideString(u"加载资源文件失败").ToUtf8()).c_str());
    std::exit(1);
  }
  // The skin's size replaces the one the window was created with.
  LRect rect;
  GetWindowRect(hwnd_, rect);
  MoveWindow(hwnd_, rect.left, rect.top, skin_.width, skin_.height, false);
  // The notification has no sender, and AttachHandler refuses null controls, so it is OnWindowInit
  // that answers it. The skin is loaded and the window sized by then.
  LNotifyUI init{u"windowinit", nullptr};
  Notify(init);
  OnSkinLoaded();
  return 0;
}

void CDUIWnd::OnWindowDestroyed() {
  hwnd_ = nullptr;
  // The object must therefore come from new, and no caller may touch it afterwards.
  delete this;
}

LRESULT CDUIWnd::OnDefaultKey(int32_t key) {
  if (key == VK_ESCAPE) {
    // Posted, not sent, so the key message finishes before the window starts to close.
    if (IsWindow(hwnd_)) PostMessage(hwnd_, WM_CLOSE, 1, 0);
    return 1;
  }
  return 0;
}

LRESULT CDUIWnd::OnSizeChanged(uint32_t, WPARAM, LPARAM, bool& handled) {
  handled = false;  // no round corners in these skins: there is no window region to set
  return 0;
}

// The resize borders win over the caption, and the top and bottom bands are tested before the
// sides so that corners are found. With a border of 4 on each side, (2, 1) gives HTTOPLEFT and (2,
// 50) gives HTLEFT.
int32_t CDUIWnd::HitTest(int32_t x, int32_t y) const {
  const int32_t width = skin_.width, height = skin_.height;
  const LRect& box = skin_.sizeBox;
  if (y < box.top) return x < box.left ? HTTOPLEFT : x > width - box.right ? HTTOPRIGHT : HTTOP;
  if (y > height - box.bottom) return x < box.left ? HTBOTTOMLEFT : x > width - box.right ? HTBOTTOMRIGHT : HTBOTTOM;
  if (x < box.left) return HTLEFT;
  if (x > width - box.right) return HTRIGHT;
  const LRect& caption = skin_.caption;
  // caption.right is a distance from the right edge, while caption.bottom is a y position: at
  // width 400 and right 10, x must be below 390. Buttons in this band stay HTCLIENT so that they
  // still get their clicks.
  if (x >= caption.left && x < width - caption.right && y >= caption.top && y < caption.bottom) {
    const LSkinControl* control = skin_.ControlAt(x, y);
    if (control && !IsButtonClass(control)) return HTCAPTION;
  }
  return HTCLIENT;
}

// Keeps only the size: a work area from (0, 40) to (1920, 1080) gives (0, 0, 1920, 1040).
LRect CDUIWnd::MaximisedRect(const LRect& workArea) {
  return LRect(0, 0, RectWidth(workArea), RectHeight(workArea));
}

// Centres on ref, then shifts into work. Width 600 over a ref from 1500 to 1900 starts at 1400 and
// would end at 2000; with work.right at 1920 it moves to 1320.
LRect CDUIWnd::CentredRect(int32_t width, int32_t height, const LRect& ref, const LRect& work) {
  int32_t x = (ref.left + ref.right) / 2 - width / 2;
  int32_t y = (ref.top + ref.bottom) / 2 - height / 2;
  if (x < work.left)
    x = work.left;
  else if (x + width > work.right)
    x = work.right - width;
  if (y < work.top)
    y = work.top;
  else if (y + height > work.bottom)
    y = work.bottom - height;
  return LRect(x, y, x + width, y + height);
}

void CDUIWnd::AttachHandler(LSkinControl* control, Handler handler) {
  if (!control) return;
  std::vector<Handler>& list = handlers_[control];
  // Attaching the same handler twice has no effect, so it runs once per notification; handlers run
  // in the order attached.
  if (std::find(list.begin(), list.end(), handler) == list.end()) list.push_back(handler);
}

void CDUIWnd::ClickAt(int32_t x, int32_t y) {
  LSkinControl* control = skin_.ControlAt(x, y);
  if (!control || !IsButtonClass(control)) return;
  LNotifyUI click{u"click", control};
  Notify(click);
}

void CDUIWnd::Notify(LNotifyUI& notify) {
  if (notify.type == u"windowinit") OnWindowInit(notify);
  const auto found = handlers_.find(notify.sender);
  if (found == handlers_.end()) return;
  const std::vector<Handler> list = found->second;  // a handler may attach others
  for (Handler handler : list) (this->*handler)(notify);
}

void CDUIWnd::Invalidate() {
  if (IsWindow(hwnd_)) InvalidateRect(hwnd_);
}
