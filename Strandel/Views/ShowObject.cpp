/*
 * Passes window events to a content object's hooks, with what they throw logged here instead of
 * reaching the window code. Creation is lazy: the first event that gets past its own checks runs
 * Create, and the hook for that event follows. Resize stores the geometry that Paint and DblClick
 * later test, and Invalidate goes the other way, asking the host window for a repaint.
 */
#include "Strandel/ShowObject.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <type_traits>

#include "Strandel/WindowObject.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"

namespace {

// fetch_add returns the value before the increment, so the first object gets id 0, and objects
// built on different threads still get different ids.
std::atomic<int32_t> nextId{0};

constexpr int32_t kScaleStep = 1500;

// The result of a forwarder that caught an exception: false, or nothing.
template <typename T>
T Failed() {
  if constexpr (!std::is_void_v<T>) return T{};
}

}  // namespace

LShowObject::LShowObject(LWindowObject* host) : id_(nextId.fetch_add(1)), hostWindow_(host) {}

LShowObject::~LShowObject() = default;

// The result type comes from the body, so a lambda with several returns must give the same type in
// each of them.
template <typename Body>
auto LShowObject::Guarded(const char16_t* tag, Body body) -> decltype(body()) {
  using Result = decltype(body());
  try {
    return body();
  } catch (const std::exception& e) {
    LogException(e, "ShowObject", __LINE__);
  } catch (...) {
    Log(2, tag, u"An unknown exception error!Id:" + WideString(id_) + u" Type:" + WideString(GetClassName()));
  }
  return Failed<Result>();
}

void LShowObject::Create() {
  Guarded(u"LShowObject::Create", [this] {
    if (created_) return;
    // Set before the hooks run: a hook that comes back into Create returns at once, and one that
    // throws is not run again by the next event.
    created_ = true;
    if (hostWindow_) OnAttach();
    OnCreate();
  });
}

void LShowObject::Resize(const LRect& rect) {
  Guarded(u"LHShowObject::Resize", [&] {
    // An unchanged rectangle ends here, before Create.
    if (rect == rect_) return;
    rect_ = rect;
    localRect_ = LRect(0, 0, rect.Width(), rect.Height());
    // Integer division of the shorter side: 1920x1080 gives 1 + 0 = 1, 3840x2160 gives 1 + 1 = 2.
    scaleUnit_ = 1 + std::min(localRect_.Width(), localRect_.Height()) / kScaleStep;
    // Comes after the geometry is stored, so OnCreate can already read the size.
    Create();
    OnResize();
  });
}

void LShowObject::Paint(LCanvas* canvas) {
  Guarded(u"LShowObject::Paint", [&] {
    if (!canvas || !localRect_.HasArea()) return;
    Create();
    OnPaint(canvas);
  });
}

bool LShowObject::Executes(const LJSON& command, LJSON& reply) {
  // Failures here name the command as well: a command that breaks a content is worth its text.
  try {
    Create();
    return OnExecute(command, reply);
  } catch (const std::exception& e) {
    const WideString detail = WideString(e.what()) + u" Id:" + WideString(id_) + u" Type:" +
                              WideString(GetClassName()) + u" Value:" + command.ToString();
    // Exception texts are narrow system text.
    LogException(std::runtime_error(AnsiString(detail)), "ShowObject", __LINE__);
  } catch (...) {
    Log(2, u"LShowObject::Executes",
        u"An unknown exception error!Id:" + WideString(id_) + u" Type:" + WideString(GetClassName()) + u" Value:" +
            command.ToString());
  }
  // Reached only after a catch; the reply keeps whatever the content wrote before it threw.
  return false;
}

bool LShowObject::ExecuteCommand(int32_t command) {
  LJSON message;
  message.Set(u"command").SetInt(command);
  LJSON reply;
  return Executes(message, reply);
}

void LShowObject::Timer(uint32_t id) {
  Guarded(u"LShowObject::Timer", [&] {
    Create();
    OnWindowTimer(id);
  });
}

bool LShowObject::DblClick(uint8_t flags, int32_t x, int32_t y) {
  return Guarded(u"LShowObject::DblClick", [&] {
    if (!localRect_.HasArea()) return false;
    Create();
    return OnDblClick(flags, x, y);
  });
}

bool LShowObject::KeyDown(uint8_t flags, uint32_t key) {
  return Guarded(u"LShowObject::KeyDown", [&] {
    Create();
    return OnKeyDown(flags, key);
  });
}

bool LShowObject::MouseMove(uint8_t flags, int32_t x, int32_t y) {
  return Guarded(u"LShowObject::MouseMove", [&] {
    Create();
    return OnMouseMove(flags, x, y);
  });
}

bool LShowObject::MouseUp(uint8_t flags, int32_t x, int32_t y) {
  return Guarded(u"LShowObject::MouseUp", [&] {
    Create();
    return OnMouseUp(flags, x, y);
  });
}

bool LShowObject::MouseDown(uint8_t flags, int32_t x, int32_t y) {
  return Guarded(u"LShowObject::MouseDown", [&] {
    // A press with neither the left nor the right button is turned away without creating the
    // content.
    if (!(flags & (ssLeft | ssRight))) return false;
    Create();
    return OnMouseDown(flags, x, y);
  });
}

bool LShowObject::MouseWheel(uint8_t flags, int32_t delta, const LPoint* point) {
  return Guarded(u"LShowObject::MouseWheel", [&] {
    Create();
    return OnMouseWheel(flags, delta, point);
  });
}

void LShowObject::Invalidate() {
  if (hostWindow_) hostWindow_->SetNeedPaint(true);
}
