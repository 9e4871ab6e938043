// The record offsets of a directory (a DICOMDIR) kept true across a save.
#include <unordered_map>

#include "DicomSet/DataSet.h"
#include "DicomSet/Encoder.h"
#include "DicomSet/UIDs.h"
#include "ElementStore.h"

namespace dicom {
namespace {

constexpr uint32_t kRecordSequenceTag = 0x00041220;
constexpr uint32_t kRootOffsetTags[] = {0x00041200, 0x00041202};
constexpr uint32_t kRecordOffsetTags[] = {0x00041400, 0x00041420, 0x00041504};
// The 8 bytes of an item's tag and length, before its elements.
constexpr uint32_t kItemHeader = 8;

// Re-points one UL offset element through the map of old record offsets to new ones; offsets
// that point at no record read (0, or stale already) stay as they are.
void Repoint(LDicomElement* e, const std::unordered_map<uint32_t, uint32_t>& moved) {
  if (e->IsEmpty()) return;
  const uint32_t old = e->GetValue().ToUInt();
  const auto it = moved.find(old);
  if (it != moved.end() && it->second != old) e->SetValue(LVariant(it->second));
}

}  // namespace

void DataSet::KeepDirectoryOffsets(uint32_t bodyStart, const AnsiString& syntaxUid) {
  auto found = store_->Records().find(kRecordSequenceTag);
  if (found == store_->Records().end() || syntaxUid == uid::DeflatedExplicitVRLittleEndian) return;
  Encoder(store_->Records(), source_, syntaxUid, store_->CharacterSets()).ComputeLength(bodyStart);
  // Records read from the source remember where their elements were; added ones are new.
  std::unordered_map<uint32_t, uint32_t> moved;
  for (ValueRecord& item : found->ExistingChildren())
    if (item.sourceOffset >= kItemHeader && !item.held) moved.emplace(item.sourceOffset - kItemHeader, item.encodedOffset);
  for (uint32_t tag : kRootOffsetTags) Repoint(FindElement(tag), moved);
  LDicomElement* records = FindElement(kRecordSequenceTag);
  const int32_t count = records->GetChildCount();
  for (int32_t i = 0; i < count; ++i)
    for (uint32_t tag : kRecordOffsetTags) Repoint(records->GetChildAt(i)->FindChild(tag), moved);
  offsetsReady_ = false;
}

}  // namespace dicom
