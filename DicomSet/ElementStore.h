// dicom::ElementStore: the record container both data-set classes are built on. It keeps the
// records in tag order (ordinal access indexes them directly), the one shared proxy and the character-set terms, and
// answers the lookups; the owning set decides what a change means (it is the proxy's owner).
#pragma once

#include <cstdint>
#include <memory>

#include "DicomSet/Element.h"
#include "DicomSet/ElementNotifyEvent.h"
#include "DicomSet/ValueRecord.h"
#include "SysUtils/StringList.h"
#include "SysUtils/Vector.h"

class LStream;

namespace dicom {

class ElementStore {
 public:
  explicit ElementStore(ElementNotifyEvent* owner);
  ElementStore(const ElementStore&) = delete;
  ElementStore& operator=(const ElementStore&) = delete;

  // The memory the records' source offsets count from (null when nothing was read).
  void SetBase(const uint8_t* base) { base_ = base; }
  const uint8_t* GetBase() const { return base_; }

  Element* FindElement(uint32_t tag);
  // Inserts a value-less record after every record whose tag is not greater, with the
  // dictionary's VR and the given byte order, and tells the owner.
  Element* AddElement(uint32_t tag, uint32_t byteOrder);
  Element* GetElement(uint32_t tag, uint32_t byteOrder);
  // The first record with the tag; tells the owner first. Absent tags change nothing.
  void RemoveElement(uint32_t tag);
  Element* GetElementAt(uint32_t index);
  uint32_t GetCount() const { return static_cast<uint32_t>(records_.size()); }
  // A match at the top, else the first one found walking the records and their items in order;
  // otherwise the process-wide empty element (never the proxy).
  LDicomElement* FindElementDeep(uint32_t tag);
  // The non-empty terms of (0008,0005), handed to the proxy and its child proxies.
  void LoadCharacterSets();

  // Every record (sequences recursively) takes the byte order; binary numbers are re-encoded in it.
  void SetByteOrder(uint32_t byteOrder);
  // Values set through the proxies are encoded little endian: before the records are written in
  // a big-endian syntax, every binary number is brought into that order.
  void AlignByteOrder(uint32_t byteOrder);

  // Detaches the proxy and drops every record.
  void Discard();
  // Clears and erases one record (the proxy is detached from it first).
  void Erase(RecordMap::iterator it);

  RecordMap& Records() { return records_; }
  Element* Proxy() { return proxy_.get(); }
  const LStringList& CharacterSets() const { return characterSets_; }

 private:
  RecordMap records_;
  std::unique_ptr<Element> proxy_;
  LStringList characterSets_;
  const uint8_t* base_ = nullptr;
  ElementNotifyEvent* owner_;
};

}  // namespace dicom
