/*
 * Translates DIMSE status codes into log text. A fixed table is indexed once into a map shared by
 * the whole process, and DIMSEStatusText looks codes up there.
 */
#include "DicomNet/DIMSEStatus.h"

#include <map>

// The last row is the end mark, and the constructor's loop stops there, so new rows go before it
// and the array size grows with them. The mark is wider than 16 bits and cannot equal a real
// status.
const DIMSEStatusEntry kDIMSEStatusTable[30] = {
    {0x0000, "Success"},
    {0xFE00, "Cancel"},
    {0x0107, "Attribute list error"},
    {0x0116, "Attribute Value Out of Range"},
    {0x0122, " Class not supported"},
    {0x0119, "Class-instance conflict"},
    {0x0111, "Duplicate instance"},
    {0x0210, "Duplicate invocation"},
    {0x0115, "Invalid argument value"},
    {0x0106, "nvalid attribute value"},
    {0x0117, "Ivalid object instance"},
    {0x0120, "Missing attribute"},
    {0x0121, "Missing attribute value"},
    {0x0212, "Mistyped argument"},
    {0x0114, "No such argument"},
    {0x0105, "No such attribute"},
    {0x0113, "No such event type"},
    {0x0112, "No such object instance"},
    {0x0118, "No such class"},
    {0x0110, "Proccesing failure"},
    {0x0213, "Resource limitation"},
    {0x0211, "Unrecognized operation"},
    {0xFF00, "Matches are continuing - Current Match is supplied and any Optional Keys were supported in the same manner as Required Keys."},
    {0xFF01, "Matches are continuing - Warning that one or more Optional Keys were not supported for existence and/or matching for this Identifier."},
    {0xA700, "Out of Resources"},
    {0xA701, "Out of Resources - Unable to calculate number of matches"},
    {0xA702, "Out of Resources - Unable to perform sub-operations"},
    {0xA900, "Identifier Does Not Match SOP Class"},
    {0xC000, "Unable to process From 0xC000--0xCFFF"},
    {0xFFFFFFFF, nullptr},
};

struct DIMSEStatusMap::Impl {
  std::map<uint32_t, const DIMSEStatusEntry*> byCode;
};

// The map points into the static table and copies no rows. A code listed twice would keep its
// later row.
DIMSEStatusMap::DIMSEStatusMap() {
  auto* impl = new Impl;
  for (const DIMSEStatusEntry* entry = kDIMSEStatusTable; entry->code != 0xFFFFFFFF; ++entry) impl->byCode[entry->code] = entry;
  impl_ = impl;
}

const DIMSEStatusMap& DIMSEStatusMap::Instance() {
  // Never destroyed: worker threads may still render statuses while the process exits.
  static const DIMSEStatusMap* map = new DIMSEStatusMap;
  return *map;
}

// Matches the exact code; null means that the table has no such row.
const DIMSEStatusEntry* DIMSEStatusMap::Find(uint32_t code) const {
  auto it = impl_->byCode.find(code);
  return it == impl_->byCode.end() ? nullptr : it->second;
}

size_t DIMSEStatusMap::Count() const { return impl_->byCode.size(); }

// 0xA700 gives "(0xA700)Out of Resources"; a code without a row, such as 0x0001, gives just
// "(0x0001)".
AnsiString DIMSEStatusMap::Text(uint16_t status) const {
  const DIMSEStatusEntry* entry = Find(status);
  AnsiString text;
  if (entry)
    text.Printf("(0x%04X)%s", static_cast<unsigned>(status), entry->text);
  else
    text.Printf("(0x%04X)", static_cast<unsigned>(status));
  return text;
}

AnsiString DIMSEStatusText(uint16_t status) { return DIMSEStatusMap::Instance().Text(status); }
