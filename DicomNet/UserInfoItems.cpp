// The user-information item and its fixed-layout sub-items.
#include "DicomNet/AssociationItems.h"
#include "SysUtils/Log.h"
#include "WireText.h"

using dicomnet::EscapeForLog;
using dicomnet::LogAt;
using dicomnet::LogLine;
using dicomnet::WriteU8;

// Logged before decoding, so the lines the sub-items write as they are decoded come below this
// heading.
LItemUserInfo::LItemUserInfo(dicom::Buffer& in) {
  LogAt(2, u"Item", "<USER INFORMATION ITEM>");
  SubItems.DecodeRest(in);
}

LItemBase* LItemUserInfo::FindByType(uint8_t type) {
  return GetType() == type ? this : SubItems.FindByType(type);
}

void LItemUserInfo::Encode(dicom::Buffer& out) {
  EncodeHeader(out);
  LogAt(2, u"Item", "<USER INFORMATION ITEM>");
  SubItems.Encode(out);
}

// The value is kept as sent, including 0, DICOM's sign for no limit; nothing is raised to a
// minimum here.
LItemMaxSubLength::LItemMaxSubLength(dicom::Buffer& in) {
  in.ReadU32(MaxLength);
  Dump();
}

void LItemMaxSubLength::Encode(dicom::Buffer& out) {
  EncodeHeader(out);
  out.WriteU32(MaxLength);
  Dump();
}

void LItemMaxSubLength::Dump() const {
  LogAt(2, u"Item", AnsiString().Format("<MAXIMUM LENGTH SUB-ITEM> Maximumlength Received:%u", MaxLength));
}

// Both counts are 16 bits wide, invoked before performed, and in DICOM 0 stands for an unlimited
// number.
LItemAsynoperWindow::LItemAsynoperWindow(dicom::Buffer& in) {
  in.ReadU16(MaxOperationsInvoked);
  in.ReadU16(MaxOperationsPerformed);
  Dump();
}

void LItemAsynoperWindow::Encode(dicom::Buffer& out) {
  EncodeHeader(out);
  out.WriteU16(MaxOperationsInvoked);
  out.WriteU16(MaxOperationsPerformed);
  Dump();
}

void LItemAsynoperWindow::Dump() const {
  if (!LogLevelEnabled(2)) return;
  LogLine(u"Item", "<ASYNCHRONOUS OPERATIONS WINDOW>");
  LogLine(u"Item", AnsiString().Format("    Maximum Number Operations Invoked:%u", static_cast<unsigned>(MaxOperationsInvoked)));
  LogLine(u"Item", AnsiString().Format("    Maximum Number Operations Performed:%u", static_cast<unsigned>(MaxOperationsPerformed)));
}

// The length counts the UID alone: with the 17 characters of 1.2.840.10008.1.1 the body is 2 + 17
// + 2 = 21 bytes, the last two being the roles.
LItemSCPSCURoleSel::LItemSCPSCURoleSel(dicom::Buffer& in) {
  uint16_t length = 0;
  in.ReadU16(length);
  // ReadString takes as many bytes as the string already holds, so the string must be given its
  // length first.
  SOPClassUID = AnsiString(std::string(length, ' '));
  in.ReadString(SOPClassUID);
  in.ReadU8(SCURole);
  in.ReadU8(SCPRole);
  Dump();
}

void LItemSCPSCURoleSel::Encode(dicom::Buffer& out) {
  EncodeHeader(out);
  out.WriteU16(static_cast<uint16_t>(SOPClassUID.size()));
  out.WriteString(SOPClassUID);
  WriteU8(out, SCURole);
  WriteU8(out, SCPRole);
  Dump();
}

// The UID can be the peer's text, so it is escaped and appended after formatting instead of
// passing through the format call.
void LItemSCPSCURoleSel::Dump() const {
  if (!LogLevelEnabled(2)) return;
  LogLine(u"Item", AnsiString().Format("<SCP/SCU ROLE SELECTION SUB-ITEM> SCU-role:%u SCP-role:%u SOP-class-uid:",
                                       static_cast<unsigned>(SCURole), static_cast<unsigned>(SCPRole)) +
                       EscapeForLog(SOPClassUID));
}
