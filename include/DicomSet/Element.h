// dicom::Element: the light proxy behind LDicomElement. It points at one dicom::ValueRecord at a
// time, decodes the record's bytes into LVariant values when it is attached, walks the values
// with a cursor, reaches children through one child proxy of its own, and re-encodes values set
// through it, telling the owning set.
#pragma once

#include <cstdint>
#include <memory>

#include "DicomSet/DicomElement.h"
#include "DicomSet/ElementNotifyEvent.h"
#include "DicomSet/ValueRecord.h"
#include "SysUtils/StringList.h"

namespace dicom {

class Element final : public LDicomElement {
 public:
  Element() = default;
  ~Element() override = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  // Points the proxy at a record (nothing when it already does). base is the start of the
  // source memory the record's offsets count from (null for records without source bytes). A
  // record without values and with unchanged source bytes is decoded by VR.
  void Attach(const uint8_t* base, ValueRecord* record);
  void Detach();
  void SetOwner(ElementNotifyEvent* owner) { owner_ = owner; }
  // Copies the Specific Character Set terms into this proxy and every child proxy below it.
  void SetCharsets(const LStringList& charsets);
  const LStringList& GetCharsets() const { return charsets_; }
  ValueRecord* GetRecord() const { return record_; }
  // A sequence takes the byte order and passes it to every element of its items; other records
  // take it, and binary numbers are re-encoded in it.
  void SetByteOrder(uint32_t byteOrder);

  bool IsEmpty() override { return record_ == nullptr; }
  int32_t Next() override;
  // Written only when it moves: the shared empty element is read by every thread.
  void First() override {
    if (cursor_ != 0) cursor_ = 0;
  }
  LVariant GetValue() override;
  uint32_t GetTag() override { return record_ ? record_->tag : 0; }
  uint32_t GetVR() override { return record_ ? record_->vr : vr::UN; }
  uint32_t GetEncodedOffset() override;
  AnsiString GetName() override;
  int32_t GetValueCount() override;
  const uint8_t* GetData() override;
  uint32_t GetDataLength() override;
  int32_t GetChildCount() override;
  LDicomElement* GetChildAt(int32_t index) override;
  void RemoveChildAt(int32_t index) override;
  LDicomElement* FindChildDeep(uint32_t tag) override;
  LDicomElement* FindChild(uint32_t tag) override;
  LDicomElement* GetChild(uint32_t tag) override;
  LDicomElement* AddChild(uint32_t tag) override;
  void RemoveChild(uint32_t tag) override;
  void SetFragments(const LVector<LStream*>& streams) override;
  void SetStream(LStream* stream, uint32_t vr) override;
  void SetValues(const LVector<LVariant>& values, uint32_t vr) override;
  void SetValues(const LVector<LVariant>& values) override;
  void SetValue(const LVariant& value) override;

  // The process-wide element that answers "nothing found" for FindChildDeep and child lookups of
  // a detached element; never attached and never changed, so any thread may use it.
  static Element* SharedEmpty();

 private:
  Element* ChildProxy();
  // The child (fragment, item) at the cursor, or null.
  ValueRecord* ChildAtCursor();
  void DecodeValues();
  // Common part of the value setters: clear, hold and encode the values in the record's VR.
  void StoreValues(const LVector<LVariant>& values);
  void Changed();

  LStringList charsets_;
  std::unique_ptr<Element> child_;
  const uint8_t* base_ = nullptr;
  ValueRecord* record_ = nullptr;
  int32_t cursor_ = 0;
  ElementNotifyEvent* owner_ = nullptr;
};

}  // namespace dicom
