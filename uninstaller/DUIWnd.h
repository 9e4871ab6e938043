// CDUIWnd: the base of a frameless window whose content is a window kit skin. It removes the
// frame, loads the skin when the window is created, drags the window by the skin's caption band,
// maximises it to the work area, closes it on Escape, ignores the system close command, paints the
// shown page into the window's image, turns a click on a button into a "click" notification for
// the handlers attached to that control, and deletes itself when its window is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "SkinModel.h"
#include "SysUtils/Rect.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Window.h"

// A notification of the window kit: its type ("click", "windowinit") and the control it concerns.
struct LNotifyUI {
  WideString type;
  LSkinControl* sender = nullptr;
};

class CDUIWnd {
 public:
  using Handler = bool (CDUIWnd::*)(LNotifyUI& notify);

  CDUIWnd() = default;
  CDUIWnd(const CDUIWnd&) = delete;
  CDUIWnd& operator=(const CDUIWnd&) = delete;
  virtual ~CDUIWnd() = default;

  // Registers the window class (an existing one counts as success) and creates the window; the
  // skin is loaded while it is created. False when no window results.
  bool Create(const WideString& title, int32_t x, int32_t y, int32_t width, int32_t height);
  HWND Handle() const { return hwnd_; }

  virtual void OnWindowInit(LNotifyUI& notify) {}
  virtual void OnSkinLoaded() {}
  // Called after the window's last message; deletes the object.
  virtual void OnWindowDestroyed();
  virtual WideString WindowClassName() const = 0;
  virtual uint32_t WindowClassStyle() const { return 0; }
  virtual WideString SkinFolder() const = 0;
  virtual WideString SkinFile() const = 0;
  virtual WideString SkinArchiveFile() const = 0;
  // 3: the skin is an XML resource of the program, numbered by SkinFile; anything else: a file.
  virtual int32_t SkinSourceKind() const = 0;
  virtual LRESULT OnDefaultKey(int32_t key);
  virtual LRESULT OnSizeChanged(uint32_t message, WPARAM wParam, LPARAM lParam, bool& handled);

  // The skin's answers for a point in client coordinates (HTCAPTION, HTCLIENT, edges).
  int32_t HitTest(int32_t x, int32_t y) const;
  // The maximised rectangle: the work area moved to (0, 0).
  static LRect MaximisedRect(const LRect& workArea);
  // Centres a window of the size on the reference rectangle, clamped to the work area.
  static LRect CentredRect(int32_t width, int32_t height, const LRect& reference, const LRect& workArea);

  // Attaches a handler to a control's notifications; attaching one it already holds does nothing.
  void AttachHandler(LSkinControl* control, Handler handler);
  // A click on the control at the point: the notification goes to its handlers (buttons only).
  void ClickAt(int32_t x, int32_t y);
  void Notify(LNotifyUI& notify);

  LSkin& Skin() { return skin_; }
  // Asks for the window to be painted again (after a change of the skin's state).
  void Invalidate();
  // The desktop work area the window is centred in and maximised to (no screen here: a fixed size).
  static LRect WorkArea() { return LRect(0, 0, 1920, 1040); }

 protected:
  virtual LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT WindowProcedure(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
  LRESULT OnCreate();

  HWND hwnd_ = nullptr;
  LSkin skin_;
  std::map<LSkinControl*, std::vector<Handler>> handlers_;
};
