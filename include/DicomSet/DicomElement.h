// LDicomElement: the one interface through which every DICOM attribute is read and written. A
// node is a data element, an item of a sequence (FFFE,E000) or a fragment of encapsulated pixel
// data. Objects handed out through it are proxies owned by their set: a child pointer stays valid
// while its parent proxy lives, but the next child operation on that parent re-points it.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"
#include "SysUtils/Variant.h"
#include "SysUtils/Vector.h"

class LStream;

class LDicomElement {
 public:
  virtual ~LDicomElement() = default;

  virtual bool IsEmpty() = 0;
  // Moves the value cursor on by one unless it is on the last value; returns the cursor (-1 for
  // an element without values).
  virtual int32_t Next() = 0;
  virtual void First() = 0;
  virtual LVariant GetValue() = 0;
  virtual uint32_t GetTag() = 0;
  virtual uint32_t GetVR() = 0;
  // Where the element's tag lies in the encoded output (the owner brings offsets up to date).
  virtual uint32_t GetEncodedOffset() = 0;
  virtual AnsiString GetName() = 0;
  virtual int32_t GetValueCount() = 0;
  // The value's bytes (of the fragment at the cursor for encapsulated data), or null.
  virtual const uint8_t* GetData() = 0;
  virtual uint32_t GetDataLength() = 0;
  virtual int32_t GetChildCount() = 0;
  virtual LDicomElement* GetChildAt(int32_t index) = 0;
  virtual void RemoveChildAt(int32_t index) = 0;
  virtual LDicomElement* FindChildDeep(uint32_t tag) = 0;
  virtual LDicomElement* FindChild(uint32_t tag) = 0;
  virtual LDicomElement* GetChild(uint32_t tag) = 0;
  virtual LDicomElement* AddChild(uint32_t tag) = 0;
  virtual void RemoveChild(uint32_t tag) = 0;
  // The streams are borrowed: the caller keeps them alive until the set has been saved.
  virtual void SetFragments(const LVector<LStream*>& streams) = 0;
  virtual void SetStream(LStream* stream, uint32_t vr) = 0;
  virtual void SetValues(const LVector<LVariant>& values, uint32_t vr) = 0;
  virtual void SetValues(const LVector<LVariant>& values) = 0;
  virtual void SetValue(const LVariant& value) = 0;

 protected:
  LDicomElement() = default;
  LDicomElement(const LDicomElement&) = default;
  LDicomElement& operator=(const LDicomElement&) = default;
};
