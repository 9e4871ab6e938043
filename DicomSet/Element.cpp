#include "DicomSet/Element.h"

#include <iterator>

#include "DicomSet/CharacterSet.h"
#include "DicomSet/DataDictionary.h"
#include "DicomSet/ValueConversion.h"

namespace dicom {
namespace {

bool IsBinaryVR(uint32_t code) { return code == vr::OB || code == vr::OW || code == vr::UN; }

// A UID element a writer did not know comes as UN, its bytes the UID's text all the same: it is
// read as the UI of its dictionary entry, and a value given to it is stored as UI. The record
// keeps UN until then, so an unchanged object is written back as it came.
uint32_t ValueVR(const ValueRecord& record) {
  return record.vr == vr::UN && !record.IsUndefinedLength() && GetTagVR(record.tag) == vr::UI ? vr::UI : record.vr;
}

bool IsNumberVR(uint32_t code) {
  switch (code) {
    case vr::SS: case vr::US: case vr::AT: case vr::SL: case vr::UL: case vr::FD: case vr::FL:
      return true;
    default:
      return false;
  }
}

bool IsPlainTextVR(uint32_t code) {
  switch (code) {
    case vr::AE: case vr::AS: case vr::CS: case vr::DA: case vr::DS: case vr::DT: case vr::IS:
    case vr::TM: case vr::UI: case vr::UT: case vr::UC: case vr::UR:
      return true;
    default:
      return false;
  }
}

}  // namespace

Element* Element::SharedEmpty() {
  static Element empty;
  return &empty;
}

void Element::Attach(const uint8_t* base, ValueRecord* record) {
  // Re-attaching to the record it points at keeps the cursor. Records sit in arrays, so the same
  // address may hold another record by now: the values are still decoded when missing, and the
  // cursor is checked wherever it is used.
  if (!record || record != record_ || base != base_) {
    base_ = base;
    record_ = record;
    cursor_ = 0;
  }
  // Only bytes that still live in the source are decoded: a held record's source offset and
  // length no longer describe source bytes, and an undefined length has no bytes of its own.
  if (record_ && !record_->HasValues() && base_ && !record_->held && !record_->IsUndefinedLength() && record_->length != 0)
    DecodeValues();
}

void Element::Detach() {
  base_ = nullptr;
  record_ = nullptr;
  cursor_ = 0;
}

void Element::DecodeValues() {
  const uint8_t* bytes = base_ + record_->sourceOffset;
  const uint32_t length = record_->length;
  const auto code = static_cast<uint16_t>(ValueVR(*record_));
  if (length == 0) return;
  if (IsCharsetVR(code)) {
    WideString text;
    if (DecodeCharsetValue(charsets_, reinterpret_cast<const char*>(bytes), length, text)) record_->Values().push_back(LVariant(text));
  } else if (IsNumberVR(code)) {
    DecodeBinaryValues(code, bytes, length, record_->byteOrder, record_->Values());
  } else if (IsPlainTextVR(code)) {
    DecodeText(code, reinterpret_cast<const char*>(bytes), length, record_->Values());
  }
}

void Element::SetCharsets(const LStringList& charsets) {
  charsets_ = charsets;
  if (child_) child_->SetCharsets(charsets);
}

int32_t Element::Next() {
  const int32_t count = GetValueCount();
  if (cursor_ < count - 1) return ++cursor_;
  return count - 1;
}

LVariant Element::GetValue() {
  if (!record_) return LVariant();
  if (!IsBinaryVR(ValueVR(*record_))) {
    if (cursor_ < 0 || static_cast<size_t>(cursor_) >= record_->ValueCount()) return LVariant();
    return record_->ValueAt(static_cast<size_t>(cursor_));
  }
  // Binary values are read through GetData; this only tells whether there are bytes to read.
  if (!record_->held) return LVariant(true);
  if (record_->IsUndefinedLength()) {
    const ValueRecord* fragment = ChildAtCursor();
    return fragment && fragment->BorrowedStream() ? LVariant(true) : LVariant(int32_t{0});
  }
  return record_->BorrowedStream() ? LVariant(true) : LVariant();
}

uint32_t Element::GetEncodedOffset() {
  if (!record_) return 0;
  if (owner_) owner_->OnOffsetsNeeded(this);
  return record_ ? record_->encodedOffset : 0;
}

AnsiString Element::GetName() { return record_ ? GetTagName(record_->tag) : AnsiString(); }

int32_t Element::GetValueCount() {
  if (!record_) return 0;
  const uint32_t code = ValueVR(*record_);
  const auto children = static_cast<int32_t>(record_->ChildCount());
  if (record_->IsUndefinedLength() && !IsBinaryVR(code) && children == 0) return 0;
  if (code == vr::SQ) return children;
  // One value whatever the element holds, unlike SS, US, SL and FL.
  if (code == vr::AT || code == vr::FD || code == vr::UL) return 1;
  if (IsBinaryVR(code)) return record_->IsUndefinedLength() ? children : 1;
  return static_cast<int32_t>(record_->ValueCount());
}

ValueRecord* Element::ChildAtCursor() {
  if (!record_ || cursor_ < 0 || static_cast<size_t>(cursor_) >= record_->ChildCount()) return nullptr;
  return &record_->ExistingChildren()[static_cast<size_t>(cursor_)];
}

const uint8_t* Element::GetData() {
  if (!record_) return nullptr;
  // A sequence's bytes are its items, reached as children: it has no data of its own.
  if (record_->vr == vr::SQ && record_->IsUndefinedLength()) return nullptr;
  if (!record_->held) {
    if (!base_) return nullptr;
    if (!record_->IsUndefinedLength()) return base_ + record_->sourceOffset;
    const ValueRecord* fragment = ChildAtCursor();
    return fragment ? base_ + fragment->sourceOffset : nullptr;
  }
  if (!IsBinaryVR(record_->vr)) return nullptr;
  LStream* stream = record_->BorrowedStream();
  if (record_->IsUndefinedLength()) {
    const ValueRecord* fragment = ChildAtCursor();
    stream = fragment ? fragment->BorrowedStream() : nullptr;
  }
  if (!stream || stream->StreamType() != kMemoryStreamType) return nullptr;
  auto* memory = dynamic_cast<LMemoryStream*>(stream);
  return memory ? memory->Memory() : nullptr;
}

uint32_t Element::GetDataLength() {
  if (!record_) return 0;
  if (!record_->IsUndefinedLength()) return record_->length;
  // A sequence keeps the marker of its undefined length (it has no data: GetData is null).
  if (record_->vr == vr::SQ) return record_->length;
  // Any other value of undefined length (encapsulated OB/OW, UN holding items): the extent of the
  // child GetData points at, or 0 where that child has no extent of its own.
  const ValueRecord* fragment = ChildAtCursor();
  return fragment && !fragment->IsUndefinedLength() ? fragment->length : 0;
}

int32_t Element::GetChildCount() { return record_ ? static_cast<int32_t>(record_->ChildCount()) : 0; }

Element* Element::ChildProxy() {
  if (!child_) {
    child_ = std::make_unique<Element>();
    child_->owner_ = owner_;
    if (charsets_.Count() != 0) child_->charsets_ = charsets_;
  }
  return child_.get();
}

LDicomElement* Element::GetChildAt(int32_t index) {
  // A detached element answers with the shared empty one: it never grows a child proxy, so the
  // process-wide empty element is never written to (sets on other threads reach it too).
  if (!record_) return SharedEmpty();
  Element* child = ChildProxy();
  if (index >= 0 && index < GetChildCount()) {
    child->Attach(base_, &record_->ExistingChildren()[static_cast<size_t>(index)]);
  } else {
    child->Detach();
  }
  return child;
}

LDicomElement* Element::FindChild(uint32_t tag) {
  if (!record_) return SharedEmpty();
  Element* child = ChildProxy();
  RecordMap& children = record_->ExistingChildren();
  auto found = children.find(tag);
  if (found != children.end())
    child->Attach(base_, &*found);
  else
    child->Detach();
  return child;
}

LDicomElement* Element::GetChild(uint32_t tag) {
  LDicomElement* child = FindChild(tag);
  return child->IsEmpty() ? AddChild(tag) : child;
}

LDicomElement* Element::AddChild(uint32_t tag) {
  if (!record_) return SharedEmpty();
  Element* child = ChildProxy();
  ValueRecord record(tag, GetTagVR(tag));
  record.byteOrder = record_->byteOrder;
  // Inserting moves the siblings after the place: nothing may keep pointing at them.
  child->Detach();
  auto inserted = record_->Children().emplace(tag, std::move(record));
  child->Attach(nullptr, &*inserted);
  return child;
}

void Element::RemoveChildAt(int32_t index) {
  if (!record_ || index < 0 || index >= GetChildCount()) return;
  RecordMap& children = record_->ExistingChildren();
  // Erasing moves the siblings after the place: the child proxy lets go whatever it points at.
  if (child_) child_->Detach();
  children.erase(std::next(children.begin(), index));
}

void Element::RemoveChild(uint32_t tag) {
  if (!record_) return;
  RecordMap& children = record_->ExistingChildren();
  auto it = children.find(tag);
  if (it == children.end()) return;
  if (child_) child_->Detach();
  children.erase(it);
}

LDicomElement* Element::FindChildDeep(uint32_t tag) {
  const int32_t count = GetChildCount();
  for (int32_t i = 0; i < count; ++i) {
    LDicomElement* child = GetChildAt(i);
    if (child->GetTag() == tag) return child;
    if (child->GetVR() != vr::SQ) continue;
    const int32_t items = child->GetValueCount();
    for (int32_t j = 0; j < items; ++j) {
      LDicomElement* found = child->GetChildAt(j)->FindChildDeep(tag);
      if (!found->IsEmpty()) return found;
    }
  }
  return SharedEmpty();
}

void Element::Changed() {
  if (owner_) owner_->OnElementChanged(this);
}

void Element::StoreValues(const LVector<LVariant>& values) {
  // The old children go with the old value: nothing may keep pointing at them.
  if (child_) child_->Detach();
  record_->vr = static_cast<uint16_t>(ValueVR(*record_));
  record_->Clear();
  record_->held = 1;
  record_->Values() = values;
  LMemoryStream* stream = EncodeValues(values, static_cast<uint16_t>(record_->vr), kLittleEndian);
  if (stream) record_->length = static_cast<uint32_t>(stream->GetSize());
  record_->SetEncodedStream(stream);
  Changed();
}

void Element::SetValue(const LVariant& value) {
  if (!record_ || value.IsEmpty()) return;
  cursor_ = 0;
  StoreValues(LVector<LVariant>{value});
}

void Element::SetValues(const LVector<LVariant>& values) {
  if (!record_ || values.empty()) return;
  cursor_ = 0;
  StoreValues(values);
}

void Element::SetValues(const LVector<LVariant>& values, uint32_t code) {
  if (!record_ || values.empty()) return;
  cursor_ = 0;
  record_->vr = static_cast<uint16_t>(code);
  StoreValues(values);
}

void Element::SetStream(LStream* stream, uint32_t code) {
  if (!record_) return;
  cursor_ = 0;
  if (child_) child_->Detach();
  record_->Clear();
  record_->held = 1;
  if (stream) {
    record_->vr = static_cast<uint16_t>(code);
    record_->SetBorrowedStream(stream);
    record_->length = static_cast<uint32_t>(stream->GetSize());
  } else {
    record_->Values().push_back(LVariant(int32_t{0}));
  }
  Changed();
}

void Element::SetFragments(const LVector<LStream*>& streams) {
  if (!record_) return;
  cursor_ = 0;
  if (child_) child_->Detach();
  record_->Clear();
  record_->vr = vr::OB;
  record_->length = kUndefinedLength;
  record_->held = 1;
  for (LStream* stream : streams) {
    ValueRecord fragment(kItemTag, vr::OB);
    fragment.held = 1;
    fragment.length = stream ? static_cast<uint32_t>(stream->GetSize()) : 0;
    fragment.SetBorrowedStream(stream);
    record_->Children().emplace(kItemTag, std::move(fragment));
  }
  Changed();
}

void Element::SetByteOrder(uint32_t byteOrder) {
  if (!record_) return;
  if (record_->vr == vr::SQ) {
    record_->byteOrder = byteOrder;
    const int32_t items = GetValueCount();
    for (int32_t j = 0; j < items; ++j) {
      auto* item = static_cast<Element*>(GetChildAt(j));
      item->record_->byteOrder = byteOrder;
      const int32_t count = item->GetChildCount();
      for (int32_t k = 0; k < count; ++k) static_cast<Element*>(item->GetChildAt(k))->SetByteOrder(byteOrder);
    }
    return;
  }
  if (record_->byteOrder == byteOrder) return;
  record_->byteOrder = byteOrder;
  if (!IsNumberVR(record_->vr)) return;
  record_->held = 1;
  LMemoryStream* stream = EncodeValues(record_->Values(), static_cast<uint16_t>(record_->vr), byteOrder);
  record_->length = stream ? static_cast<uint32_t>(stream->GetSize()) : 0;
  record_->SetEncodedStream(stream);
}

}  // namespace dicom
