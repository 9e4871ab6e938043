/*
 * Holds the records of a data set and hands them out through a single proxy element that is
 * pointed at one record at a time. A lookup or insertion therefore redirects every Element pointer
 * obtained earlier from the same store. Because records move when others are inserted or erased,
 * the proxy is detached before such a change. Additions and RemoveElement notify the owner, while
 * Erase and Discard do not.
 */
#include "ElementStore.h"

#include "DicomSet/DataDictionary.h"
#include "DicomSet/VR.h"

namespace dicom {

ElementStore::ElementStore(ElementNotifyEvent* owner) : proxy_(std::make_unique<Element>()), owner_(owner) {
  proxy_->SetOwner(owner);
}

Element* ElementStore::FindElement(uint32_t tag) {
  auto it = records_.find(tag);
  if (it == records_.end())
    proxy_->Detach();
  else
    proxy_->Attach(base_, &*it);
  return proxy_.get();
}

Element* ElementStore::AddElement(uint32_t tag, uint32_t byteOrder) {
  ValueRecord record(tag, GetTagVR(tag));
  record.byteOrder = static_cast<uint16_t>(byteOrder);
  // Inserting moves the records after the place: the proxy lets go of the one it points at.
  proxy_->Detach();
  auto it = records_.emplace(tag, std::move(record));
  // A new record has no source bytes, hence the null base. The owner is notified only afterwards,
  // when the proxy already shows the new record.
  proxy_->Attach(nullptr, &*it);
  owner_->OnElementChanged(proxy_.get());
  return proxy_.get();
}

Element* ElementStore::GetElement(uint32_t tag, uint32_t byteOrder) {
  Element* element = FindElement(tag);
  return element->IsEmpty() ? AddElement(tag, byteOrder) : element;
}

void ElementStore::RemoveElement(uint32_t tag) {
  auto it = records_.find(tag);
  if (it == records_.end()) return;
  // The iterator was found before this call, so the owner must not insert or erase records while
  // handling it.
  owner_->OnElementChanged(nullptr);
  Erase(it);
}

void ElementStore::Erase(RecordMap::iterator it) {
  proxy_->Detach();
  records_.erase(it);
}

void ElementStore::Discard() {
  proxy_->Detach();
  records_.clear();
}

Element* ElementStore::GetElementAt(uint32_t index) {
  if (index >= GetCount()) {
    proxy_->Detach();
    return proxy_.get();
  }
  proxy_->Attach(base_, &records_[index]);
  return proxy_.get();
}

LDicomElement* ElementStore::FindElementDeep(uint32_t tag) {
  Element* found = FindElement(tag);
  if (!found->IsEmpty()) return found;
  const uint32_t count = GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    Element* e = GetElementAt(i);
    if (e->GetTag() == tag) return e;
    if (e->GetVR() != vr::SQ) continue;
    const int32_t items = e->GetValueCount();
    for (int32_t j = 0; j < items; ++j) {
      // The search inside an item runs on nested child proxies, so e stays on its sequence while
      // the items are visited.
      LDicomElement* r = e->GetChildAt(j)->FindChildDeep(tag);
      if (!r->IsEmpty()) return r;
    }
  }
  return Element::SharedEmpty();
}

void ElementStore::SetByteOrder(uint32_t byteOrder) {
  const uint32_t count = GetCount();
  for (uint32_t i = 0; i < count; ++i) GetElementAt(i)->SetByteOrder(byteOrder);
  // The loop leaves the proxy on the last record; detaching it means callers must look their
  // element up again.
  proxy_->Detach();
}

void ElementStore::AlignByteOrder(uint32_t byteOrder) {
  if (byteOrder == kBigEndian) SetByteOrder(byteOrder);
}

// Has to run before text elements are looked up: values are decoded with the proxy's character
// sets when first attached, and those already decoded are not decoded again. Without (0008,0005)
// the count is 0 and an empty list replaces the previous one.
void ElementStore::LoadCharacterSets() {
  characterSets_.Clear();
  Element* e = FindElement(0x00080005);
  const int32_t count = e->GetValueCount();
  for (int32_t i = 0; i < count; ++i) {
    const AnsiString term = e->GetValue().ToAnsiString();
    if (!term.IsEmpty()) characterSets_.Add(WideString(term));
    e->Next();
  }
  e->First();
  proxy_->SetCharsets(characterSets_);
}

}  // namespace dicom
