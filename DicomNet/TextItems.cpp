// The items whose value is one UID or name.
#include "DicomNet/AssociationItems.h"
#include "WireText.h"

using dicomnet::EscapeForLog;
using dicomnet::LogAt;
using dicomnet::UIDWithName;

// The value has no length field of its own here: it runs to the end of the buffer. The string is
// sized first because ReadString fills the length it is given.
AnsiString LItemText::ReadTextValue(dicom::Buffer& in) {
  AnsiString text(std::string(in.GetSize() - in.GetPosition(), ' '));
  in.ReadString(text);
  return text;
}

void LItemText::EncodeTextItem(dicom::Buffer& out, uint8_t type, const AnsiString& text) {
  dicomnet::WriteU8(out, type);
  dicomnet::WriteU8(out, 0);
  // 65535 bytes still fit; without this test 65536 would be written as length 0, and the value's
  // bytes would be read as further items.
  if (text.size() > 0xFFFF) throw std::length_error("Item too long for its 16-bit length");
  out.WriteU16(static_cast<uint16_t>(text.size()));
  out.WriteString(text);
}

void LItemText::Encode(dicom::Buffer& out) {
  EncodeTextItem(out, GetType(), UID);
  Dump();
}

void LItemAppContext::Dump() const { LogAt(2, u"Item", "<APPLICATION CONTEXT ITEM> UID:" + UIDWithName(UID)); }

void LItemAbstractSyntax::Dump() const { LogAt(2, u"Item", "<ABSTRACT SYNTAX SUB-ITEM> UID:" + UIDWithName(UID)); }

void LItemTransferSyntax::Dump() const { LogAt(2, u"Item", "<TRANSFER SYNTAX SUB-ITEM> UID:" + UIDWithName(UID)); }

// No dictionary name is added, as implementers choose this UID themselves.
void LItemImplClassUID::Dump() const { LogAt(2, u"Item", "<IMPLEMENTATION CLASS UID SUB-ITEM> UID:" + EscapeForLog(UID)); }

// A free name and not a UID, so it is escaped but not looked up.
LItemImplVerName::LItemImplVerName(dicom::Buffer& in) : Name(LItemText::ReadTextValue(in)) {
  LogAt(2, u"Item", "<IMPLEMENTATION VERSION NAME SUB-ITEM> Name:" + EscapeForLog(Name));
}

void LItemImplVerName::Encode(dicom::Buffer& out) {
  LItemText::EncodeTextItem(out, kItemImplVersionName, Name);
  LogAt(2, u"Item", "<IMPLEMENTATION VERSION NAME SUB-ITEM> Name:" + EscapeForLog(Name));
}
