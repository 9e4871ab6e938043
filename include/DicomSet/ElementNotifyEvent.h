// dicom::ElementNotifyEvent: how an element tells the set that owns its record about changes and
// asks it for up-to-date encoded offsets. Sets implement it; elements never own it.
#pragma once

class LDicomElement;

namespace dicom {

class ElementNotifyEvent {
 public:
  // A value, a child or the record list changed (element may be null).
  virtual void OnElementChanged(LDicomElement* element) = 0;
  // The element is about to report its encoded offset; the owner computes stale offsets first.
  virtual void OnOffsetsNeeded(LDicomElement* element) = 0;

 protected:
  ElementNotifyEvent() = default;
  ElementNotifyEvent(const ElementNotifyEvent&) = default;
  ElementNotifyEvent& operator=(const ElementNotifyEvent&) = default;
  ~ElementNotifyEvent() = default;
};

}  // namespace dicom
