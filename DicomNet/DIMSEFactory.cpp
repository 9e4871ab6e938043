/*
 * Turns a received DIMSE command set into the message object for its command. The codes here must
 * agree with the command each class gives in its Definition, or a message would be decoded as
 * another kind.
 */
#include "DicomNet/DIMSEFactory.h"

#include "DicomNet/DIMSEMessages.h"
#include "DicomSet/DIMSESetHandle.h"

LDIMSEBase* CreateDIMSEMessage(dicom::DIMSESetHandle* commandSet) {
  // Null comes back for a missing command set and for a command without a case, so callers must
  // test the result. A non-null result is a new object that the caller must delete;
  // LDcmAssociation keeps it in command_.
  if (!commandSet) return nullptr;
  LDicomElement* element = commandSet->FindElement(0x00000100);
  // Without the element the command becomes 0, which has no case, so it ends in the default
  // branch.
  const uint16_t command = element ? element->GetValue().ToWord() : 0;
  switch (command) {
    case 0x0001: return new LDIMSE_C_STORE_RQ(commandSet);
    case 0x8001: return new LDIMSE_C_STORE_RSP(commandSet);
    case 0x0010: return new LDIMSE_C_GET_RQ(commandSet);
    case 0x8010: return new LDIMSE_C_GET_RSP(commandSet);
    case 0x0020: return new LDIMSE_C_FIND_RQ(commandSet);
    case 0x8020: return new LDIMSE_C_FIND_RSP(commandSet);
    case 0x0021: return new LDIMSE_C_MOVE_RQ(commandSet);
    case 0x8021: return new LDIMSE_C_MOVE_RSP(commandSet);
    case 0x0030: return new LDIMSE_C_ECHO_RQ(commandSet);
    case 0x8030: return new LDIMSE_C_ECHO_RSP(commandSet);
    case 0x0FFF: return new LDIMSE_C_CANCEL_RQ(commandSet);
    case 0x0100: return new LDIMSE_N_EVENT_REPORT_RQ(commandSet);
    case 0x8100: return new LDIMSE_N_EVENT_REPORT_RSP(commandSet);
    case 0x0110: return new LDIMSE_N_GET_RQ(commandSet);
    case 0x8110: return new LDIMSE_N_GET_RSP(commandSet);
    case 0x0120: return new LDIMSE_N_SET_RQ(commandSet);
    case 0x8120: return new LDIMSE_N_SET_RSP(commandSet);
    case 0x0130: return new LDIMSE_N_ACTION_RQ(commandSet);
    case 0x8130: return new LDIMSE_N_ACTION_RSP(commandSet);
    case 0x0140: return new LDIMSE_N_CREATE_RQ(commandSet);
    case 0x8140: return new LDIMSE_N_CREATE_RSP(commandSet);
    case 0x0150: return new LDIMSE_N_DELETE_RQ(commandSet);
    case 0x8150: return new LDIMSE_N_DELETE_RSP(commandSet);
    default: return nullptr;
  }
}
