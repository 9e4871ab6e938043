/*
 * Builds a set of DICOM elements empty, from a block of encoded bytes or as a value-less skeleton
 * of another set, and encodes it back to a stream. The constructors run Init, SetSyntax and Finish
 * in that order, because the elements Finish adds live in the store Init made and take the byte
 * order SetSyntax chose. Records decoded from bytes refer back to those bytes by offset. Offsets
 * for the encoded form are computed on request and count as stale after a change.
 */
#include "DicomSet/DIMSESet.h"

#include "DicomSet/Buffer.h"
#include "DicomSet/DataDictionary.h"
#include "DicomSet/Decoder.h"
#include "DicomSet/Element.h"
#include "DicomSet/Encoder.h"
#include "DicomSet/TransferSyntax.h"
#include "DicomSet/UIDs.h"
#include "DicomSet/VR.h"
#include "ElementDump.h"
#include "ElementStore.h"
#include "SysUtils/Log.h"
#include "SysUtils/QuoteStream.h"

namespace dicom {
namespace {

constexpr uint32_t kCharsetTag = 0x00080005;

// The element number is the low half of the tag: 0x00080000 is a group length, 0x00080005 is not.
bool IsGroupLength(uint32_t tag) { return (tag & 0xFFFF) == 0; }

// Value-less copies of the children, group lengths left out, in the byte order given.
ValueRecord StructureOf(const ValueRecord& record, uint32_t byteOrder);

// Calls StructureOf for each record, which calls back here for its children, so nested sequences
// are copied to their full depth. Group lengths are dropped at each level, since they would
// describe the sizes of the values left behind.
void CopyStructure(const RecordMap& from, RecordMap& to, uint32_t byteOrder) {
  for (const ValueRecord& record : from)
    if (!IsGroupLength(record.tag)) to.emplace(record.tag, StructureOf(record, byteOrder));
}

// A value-less copy of the record with the structure below it.
ValueRecord StructureOf(const ValueRecord& record, uint32_t byteOrder) {
  ValueRecord copy(record.tag, record.vr);
  copy.byteOrder = static_cast<uint16_t>(byteOrder);
  if (record.ChildCount() != 0) CopyStructure(record.ExistingChildren(), copy.Children(), byteOrder);
  return copy;
}

}  // namespace

void DIMSESet::Init() {
  store_ = std::make_unique<ElementStore>(this);
  modified_ = offsetsReady_ = false;
}

void DIMSESet::SetSyntax(const AnsiString& tsUID) {
  transferSyntaxUID_ = tsUID;
  byteOrder_ = TS(tsUID).IsBigEndian() ? kBigEndian : kLittleEndian;
}

// The character sets are loaded last so that they see the charset element just stored. An empty
// charset leaves whatever (0008,0005) the records already hold.
void DIMSESet::Finish(const AnsiString& charset) {
  GetElement(kTransferSyntaxTag)->SetValue(LVariant(transferSyntaxUID_));
  if (!charset.IsEmpty()) GetElement(kCharsetTag)->SetValue(LVariant(charset));
  store_->LoadCharacterSets();
}

DIMSESet::DIMSESet(const AnsiString& tsUID, const AnsiString& charset) {
  Init();
  SetSyntax(tsUID);
  Finish(charset);
}

// The store's base is the caller's own buffer, not a copy, so data must outlive the set. Null data
// or a zero size decodes nothing and leaves only the elements Finish adds.
DIMSESet::DIMSESet(const uint8_t* data, uint32_t size, const AnsiString& tsUID, const AnsiString& charset) {
  Init();
  source_ = std::make_unique<LQuoteStream>(const_cast<uint8_t*>(data), data ? size : 0, false);
  SetSyntax(tsUID);
  auto* bytes = const_cast<uint8_t*>(data);
  store_->SetBase(bytes);
  if (bytes && size) {
    Buffer buffer(bytes, 0, size, size, byteOrder_);
    Decoder::DecodeAll(buffer, store_->Records(), transferSyntaxUID_);
  }
  Finish(charset);
}

DIMSESet::DIMSESet(DIMSESet& other, const AnsiString& charset) {
  Init();
  // The syntax comes first because StructureOf stamps byteOrder_ on each copied record.
  SetSyntax(other.FindElement(kTransferSyntaxTag)->GetValue().ToAnsiString());
  RecordMap& records = store_->Records();
  for (const ValueRecord& record : other.store_->Records()) {
    if (IsGroupLength(record.tag) || records.count(record.tag) != 0) continue;
    records.emplace(record.tag, StructureOf(record, byteOrder_));
  }
  // The copied (0002,0010) is value-less until this fills it in again.
  Finish(charset);
}

DIMSESet::~DIMSESet() {
  // Records before the bytes their offsets point into.
  store_.reset();
  source_.reset();
}

LDicomElement* DIMSESet::FindElement(uint32_t tag) { return store_->FindElement(tag); }
LDicomElement* DIMSESet::GetElement(uint32_t tag) { return store_->GetElement(tag, byteOrder_); }
LDicomElement* DIMSESet::AddElement(uint32_t tag) { return store_->AddElement(tag, byteOrder_); }
void DIMSESet::RemoveElement(uint32_t tag) { store_->RemoveElement(tag); }
LDicomElement* DIMSESet::GetElementAt(uint32_t index) { return store_->GetElementAt(index); }
uint32_t DIMSESet::GetCount() { return store_->GetCount(); }

// Removes nested elements only; the top-level element named by path[0] stays. With the path {A, B,
// C}, each item of A is searched for B, and C is removed from the items of each B.
void DIMSESet::RemoveElementByPath(const LVector<uint32_t>& path) {
  if (path.empty()) return;
  const uint32_t count = GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    LDicomElement* e = GetElementAt(i);
    if (e->GetTag() != path[0]) continue;
    if (e->GetChildCount() != 0) RemoveFromItems(e, path, 1);
    return;
  }
}

void DIMSESet::RemoveFromItems(LDicomElement* e, const LVector<uint32_t>& path, size_t k) {
  const int32_t items = e->GetChildCount();
  for (int32_t j = 0; j < items; ++j) {
    LDicomElement* item = e->GetChildAt(j);
    // The child count is read again on each pass because a removal shrinks it, while the item
    // count above cannot change here.
    for (int32_t m = 0; m < item->GetChildCount(); ++m) {
      LDicomElement* c = item->GetChildAt(m);
      if (c->GetTag() != path[k]) continue;  // LVector throws for an index past the path's end
      // A match without children is removed even when the path goes on, as there is nothing below
      // it to descend into.
      if (c->GetChildCount() == 0 || k + 1 == path.size()) {
        OnElementChanged(nullptr);
        item->RemoveChildAt(m);
        // The element that moved into this place waits for another pass.
        continue;
      }
      RemoveFromItems(c, path, k + 1);
    }
  }
}

// The stream is put back at the position it had on entry. Character sets are loaded and byte
// orders aligned before the encoder is built, because it works from both.
void DIMSESet::SaveToStream(LStream* s) {
  if (!s) return;
  store_->LoadCharacterSets();
  const uint64_t position = s->GetPosition();
  store_->AlignByteOrder(byteOrder_);
  Encoder encoder(store_->Records(), source_.get(), transferSyntaxUID_, store_->CharacterSets());
  encoder.Write(s);
  s->SetPosition(position);
}

// Accepts only the three uncompressed, undeflated syntaxes and silently ignores others.
void DIMSESet::ChangeTransferSyntax(const AnsiString& uid) {
  if (uid != uid::ImplicitVRLittleEndian && uid != uid::ExplicitVRLittleEndian && uid != uid::ExplicitVRBigEndian) return;
  if (FindElement(kTransferSyntaxTag)->GetValue().ToAnsiString() == uid) return;
  transferSyntaxUID_ = uid;
  const uint32_t newOrder = uid == uid::ExplicitVRBigEndian ? kBigEndian : kLittleEndian;
  GetElement(kTransferSyntaxTag)->SetValue(LVariant(uid));
  // Implicit and Explicit VR Little Endian share a byte order, so between them only the stored UID
  // changes; the values need converting only to or from big endian.
  if (byteOrder_ == newOrder) return;
  store_->SetByteOrder(newOrder);
  byteOrder_ = newOrder;
}

void DIMSESet::OnElementChanged(LDicomElement* /*element*/) {
  modified_ = true;
  offsetsReady_ = false;
}

void DIMSESet::OnOffsetsNeeded(LDicomElement* /*element*/) {
  if (offsetsReady_) return;
  Encoder encoder(store_->Records(), source_.get(), transferSyntaxUID_, store_->CharacterSets());
  // There is no file header before this set, so offsets count from 0.
  encoder.ComputeLength(0);
  offsetsReady_ = true;
}

void DIMSESet::Dump() {
  const uint32_t n = GetCount();
  for (uint32_t i = 0; i < n; ++i) {
    LDicomElement* e = GetElementAt(i);
    const uint32_t tag = e->GetTag(), code = e->GetVR();
    WideString line = dump::Head(tag, GetTagName(tag), code);
    // Binary values show only their length.
    if (code == vr::OB || code == vr::OW || code == vr::UN)
      line += dump::BatesText(e->GetDataLength());
    else if (code == vr::SQ)
      line += e->GetDataLength() == kUndefinedLength ? WideString(u"<UNDEFINED_LENGTH>") : dump::BatesText(e->GetDataLength());
    else
      line += dump::ValueList(e, false);
    Log(0, u"DIMSESet", line);
    if (e->GetChildCount() != 0) dump::Children(u"DIMSESet", u"   |", e);
  }
}

}  // namespace dicom
