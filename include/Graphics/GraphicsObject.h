// LGraphicsObject: the base of the canvas's pen, brush, font, string format and region. Each holds
// plain settings and builds its drawing-library object only when a drawing operation needs it; a
// setting that really changes throws that object away and tells the observer (the owning canvas),
// which selects the object afresh before its next use.
#pragma once

#include <cstdint>

class LGraphicsObject;

class LGraphicsObjectNotifyEvent {
 public:
  virtual void OnObjectChanged(LGraphicsObject* object) = 0;
  // The unit given to fonts of this owner; 2 is pixels.
  int32_t fontUnit = 2;

 protected:
  ~LGraphicsObjectNotifyEvent() = default;
};

class LGraphicsObject {
 public:
  enum Kind : int32_t { kPen = 0, kBrush = 1, kFont = 2, kStringFormat = 3, kRegion = 4 };

  explicit LGraphicsObject(LGraphicsObjectNotifyEvent* observer) : observer_(observer) {}
  virtual ~LGraphicsObject() = default;
  LGraphicsObject(const LGraphicsObject&) = delete;
  LGraphicsObject& operator=(const LGraphicsObject&) = delete;

  virtual int32_t GetKind() const = 0;
  LGraphicsObjectNotifyEvent* Observer() const { return observer_; }
  // How often the drawing-library object was built (shows that unchanged settings keep it).
  uint32_t NativeBuilds() const { return builds_; }

 protected:
  // Drops the drawing-library object and tells the observer.
  void Changed() {
    DropNative();
    if (observer_) observer_->OnObjectChanged(this);
  }
  virtual void DropNative() = 0;
  // Stores a setting; only a real change drops the built object and tells the observer.
  template <class T>
  void Update(T& setting, const T& value) {
    if (setting == value) return;
    setting = value;
    Changed();
  }

  LGraphicsObjectNotifyEvent* observer_;
  uint32_t builds_ = 0;
};
