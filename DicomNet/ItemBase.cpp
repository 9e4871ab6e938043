// The item family's shared parts: reading an item by type, copying by type, owned sub-item lists.
#include "DicomNet/AssociationItems.h"

#include <stdexcept>

#include "WireText.h"

using dicomnet::WriteU8;

// A plain item answers only for itself. The pointer is borrowed from whoever owns the item.
LItemBase* LItemBase::FindByType(uint8_t type) { return GetType() == type ? this : nullptr; }

void LItemBase::EncodeHeader(dicom::Buffer& out) const {
  // GetLength includes the four header bytes but the length field does not: a 17-character UID
  // makes an item of 21 bytes whose field says 17. Without the check the cast below would silently
  // cut a longer value.
  if (GetLength() - 4 > 0xFFFF) throw std::length_error("Item too long for its 16-bit length");
  WriteU8(out, GetType());
  WriteU8(out, 0);
  out.WriteU16(static_cast<uint16_t>(GetLength() - 4));
}

namespace {

// Items hold sub-items only one level down; a crafted nesting must not exhaust the stack.
constexpr int kMaxItemDepth = 4;
// Kept per thread, so items decoded at the same time on other threads do not add to each other's
// depth.
thread_local int itemDepth = 0;

struct DepthGuard {
  DepthGuard() {
    if (++itemDepth > kMaxItemDepth) {
      // A constructor that throws gets no destructor call, so the count is taken back here.
      // Otherwise each refused item would leave the thread one level deeper until ordinary items
      // failed too.
      --itemDepth;
      throw std::runtime_error("Association items nested too deeply");
    }
  }
  ~DepthGuard() { --itemDepth; }
};

}  // namespace

// The caller owns the result. An unknown type gives null, but its bytes have been skipped by then,
// so the next item is still read from the right place.
LItemBase* ReadItem(dicom::Buffer& in) {
  DepthGuard depth;
  uint8_t type = 0, reserved = 0;
  uint16_t length = 0;
  in.ReadU8(type);
  in.ReadU8(reserved);
  in.ReadU16(length);
  const uint32_t start = in.GetPosition();
  // Advancing first makes a length beyond the enclosing window fail before the value is touched.
  in.Increment(length);
  // The value gets its own window, so an item cannot read into its neighbour. With the enclosing
  // window at offset 100 and start at 4, the value begins at byte 104 of the base.
  dicom::Buffer value(in.GetBase(), in.GetOffset() + start, in.GetLength(), length, in.GetByteOrder());
  switch (type) {
    case kItemAppContext: return new LItemAppContext(value);
    case kItemPreContextRQ: return new LItemPreContexRQ(value);
    case kItemPreContextAC: return new LItemPreContexAC(value);
    case kItemAbstractSyntax: return new LItemAbstractSyntax(value);
    case kItemTransferSyntax: return new LItemTransferSyntax(value);
    case kItemUserInfo: return new LItemUserInfo(value);
    case kItemMaxLength: return new LItemMaxSubLength(value);
    case kItemImplClassUID: return new LItemImplClassUID(value);
    case kItemAsyncWindow: return new LItemAsynoperWindow(value);
    case kItemRoleSelection: return new LItemSCPSCURoleSel(value);
    case kItemImplVersionName: return new LItemImplVerName(value);
    default: return nullptr;
  }
}

namespace {

template <class T>
LItemBase* CopyAs(const LItemBase* item) {
  // The cast is unchecked and holds only because CloneItem picks T from the item's own type.
  return new T(static_cast<const T&>(*item));
}

}  // namespace

// A new item class needs a case here as well as in ReadItem; without it, copies silently lose the
// item.
LItemBase* CloneItem(const LItemBase* item) {
  if (!item) return nullptr;
  switch (item->GetType()) {
    case kItemAppContext: return CopyAs<LItemAppContext>(item);
    case kItemPreContextRQ: return CopyAs<LItemPreContexRQ>(item);
    case kItemPreContextAC: return CopyAs<LItemPreContexAC>(item);
    case kItemAbstractSyntax: return CopyAs<LItemAbstractSyntax>(item);
    case kItemTransferSyntax: return CopyAs<LItemTransferSyntax>(item);
    case kItemUserInfo: return CopyAs<LItemUserInfo>(item);
    case kItemMaxLength: return CopyAs<LItemMaxSubLength>(item);
    case kItemImplClassUID: return CopyAs<LItemImplClassUID>(item);
    case kItemAsyncWindow: return CopyAs<LItemAsynoperWindow>(item);
    case kItemRoleSelection: return CopyAs<LItemSCPSCURoleSel>(item);
    case kItemImplVersionName: return CopyAs<LItemImplVerName>(item);
    default: return nullptr;
  }
}

// Copies are deep, because each list deletes its own items.
LItemList::LItemList(const LItemList& other) {
  for (const auto& item : other.items_) Add(CloneItem(item.get()));
}

void LItemList::Add(LItemBase* item) {
  if (item) items_.emplace_back(item);
}

LItemBase* LItemList::At(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
  return items_[index].get();
}

// Items are asked in the order they were added, and the first match wins.
LItemBase* LItemList::FindByType(uint8_t type) const {
  for (const auto& item : items_)
    if (LItemBase* found = item->FindByType(type)) return found;
  return nullptr;
}

uint32_t LItemList::EncodedLength() const {
  uint32_t total = 0;
  for (const auto& item : items_) total += item->GetLength();
  return total;
}

void LItemList::Encode(dicom::Buffer& out) const {
  for (const auto& item : items_) item->Encode(out);
}

void LItemList::DecodeRest(dicom::Buffer& in) {
  while (in.GetPosition() < in.GetSize()) Add(ReadItem(in));
}
