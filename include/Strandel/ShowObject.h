// LShowObject: the content of a view, chosen by the view's mode. The view drives it only through
// the non-virtual forwarders, which create the content lazily on first use and catch every
// exception, so that a failing content never takes the view down. Content classes override the
// On... operations. Content objects live on the view's thread only.
#pragma once

#include <cstdint>

#include "SysUtils/AnsiString.h"
#include "SysUtils/Point.h"
#include "SysUtils/Rect.h"

class LCanvas;
class LJSON;
class LWindowObject;
class NoCaseString;

class LShowObject {
 public:
  // Takes the next serial number of the process; host may be null.
  explicit LShowObject(LWindowObject* host);
  // The content class's own teardown runs through this virtual destructor.
  virtual ~LShowObject();
  LShowObject(const LShowObject&) = delete;
  LShowObject& operator=(const LShowObject&) = delete;

  virtual AnsiString GetClassName() const = 0;
  virtual bool OnExecute(const LJSON& command, LJSON& reply) { return false; }
  virtual void OnCreate() {}
  virtual void OnAttach() {}
  virtual void OnPaint(LCanvas* canvas) {}
  virtual void OnResize() {}
  virtual bool OnDblClick(uint8_t flags, int32_t x, int32_t y) { return false; }
  virtual bool OnKeyDown(uint8_t flags, uint32_t key) { return false; }
  virtual bool OnMouseMove(uint8_t flags, int32_t x, int32_t y) { return false; }
  virtual bool OnMouseUp(uint8_t flags, int32_t x, int32_t y) { return false; }
  virtual bool OnMouseDown(uint8_t flags, int32_t x, int32_t y) { return false; }
  virtual bool OnMouseWheel(uint8_t flags, int32_t delta, const LPoint* point) { return false; }
  // The cursor code the view maps to a shape: 0 and 1 arrow, 2 size-all, 3 NE-SW, 4 N-S, 5 NW-SE,
  // 6 W-E, 7 hand; other codes leave the cursor to default processing.
  virtual int32_t GetCursor() { return 0; }
  virtual void OnWindowTimer(uint32_t id) {}

  // Forwarders. Points are in the view's content coordinates (those of Rect).
  void Create();
  // Nothing for the rectangle already held; else new rectangles, scale unit, Create, OnResize.
  void Resize(const LRect& rect);
  // Nothing for a null canvas or while the object has no size.
  void Paint(LCanvas* canvas);
  bool Executes(const LJSON& command, LJSON& reply);
  // Runs {"command": n} with an empty reply.
  bool ExecuteCommand(int32_t command);
  void Timer(uint32_t id);
  bool DblClick(uint8_t flags, int32_t x, int32_t y);
  bool KeyDown(uint8_t flags, uint32_t key);
  bool MouseMove(uint8_t flags, int32_t x, int32_t y);
  bool MouseUp(uint8_t flags, int32_t x, int32_t y);
  // Only presses of the left or right button reach OnMouseDown.
  bool MouseDown(uint8_t flags, int32_t x, int32_t y);
  bool MouseWheel(uint8_t flags, int32_t delta, const LPoint* point);

  int32_t Id() const { return id_; }
  LWindowObject* HostWindow() const { return hostWindow_; }
  const LRect& LocalRect() const { return localRect_; }
  const LRect& Rect() const { return rect_; }
  bool Created() const { return created_; }
  // 1 + min(width, height) / 1500: 1 below 1500 pixels, 2 from 1500, 3 from 3000.
  int32_t ScaleUnit() const { return scaleUnit_; }

 protected:
  // Asks the host view to repaint its back buffer on the next tick of its paint pump.
  void Invalidate();

 private:
  template <typename Body>
  auto Guarded(const char16_t* tag, Body body) -> decltype(body());

  int32_t id_ = 0;
  LWindowObject* hostWindow_ = nullptr;
  LRect localRect_;
  LRect rect_;
  bool created_ = false;
  int32_t scaleUnit_ = 0;
};

// The content object of a new view of the mode, constructed with the view as its host window; null
// for modes without content ("Password" and modes the library does not know).
LShowObject* CreateShowObject(const NoCaseString& mode, LWindowObject* view);
