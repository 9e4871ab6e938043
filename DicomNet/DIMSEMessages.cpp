#include "DicomNet/DIMSEMessages.h"

LDIMSE_C_STORE_RQ::LDIMSE_C_STORE_RQ() { DataSetType = 0x0000; }
LDIMSE_C_STORE_RQ::LDIMSE_C_STORE_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_C_STORE_RQ::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED C-STORE-RQ (", "<--- SEND C-STORE-RQ (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000110, MessageID);
  layout.Field(0x00000700, Priority);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00001000, AffectedSOPInstanceUID);
  layout.HexLine("Message ID:0x%04X", MessageID);
  layout.HexLine("Priority:0x%04X", Priority);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.TextLine("Affected SOP Instance UID:", AffectedSOPInstanceUID);
}

LDIMSE_C_STORE_RSP::LDIMSE_C_STORE_RSP(const LDIMSE_C_STORE_RQ* request) {
  MessageIDBeingRespondedTo = request->MessageID;
  Status = 0x0000;
  AffectedSOPClassUID = request->AffectedSOPClassUID;
  AffectedSOPInstanceUID = request->AffectedSOPInstanceUID;
  DataSetType = 0x0101;
}
LDIMSE_C_STORE_RSP::LDIMSE_C_STORE_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_C_STORE_RSP::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED C-STORE-RSP (", "<--- SENT C-STORE-RSP (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.StatusLine("DIMSE_C_STORE_RSP", Status);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000120, MessageIDBeingRespondedTo);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00000900, Status);
  layout.Field(0x00001000, AffectedSOPInstanceUID);
  layout.HexLine("Message ID Being Responded To:0x%04X", MessageIDBeingRespondedTo);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.HexLine("Status:0x%04X", Status);
  layout.TextLine("Affected SOP Instance UID:", AffectedSOPInstanceUID);
}

LDIMSE_C_GET_RQ::LDIMSE_C_GET_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_C_GET_RQ::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED C-GET-RQ (", "<--- SENT C-GET-RQ (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000110, MessageID);
  layout.Field(0x00000700, Priority);
  layout.Field(0x00000800, DataSetType);
  layout.HexLine("Message ID:0x%04X", MessageID);
  layout.HexLine("Priority:0x%04X", Priority);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
}

LDIMSE_C_GET_RSP::LDIMSE_C_GET_RSP(const LDIMSE_C_GET_RQ* request) {
  MessageIDBeingRespondedTo = request->MessageID;
  Status = 0x0000;
  AffectedSOPClassUID = request->AffectedSOPClassUID;
  DataSetType = 0x0101;
}
LDIMSE_C_GET_RSP::LDIMSE_C_GET_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_C_GET_RSP::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED C-GET-RSP (", "<--- SENT C-GET-RSP (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.StatusLine("DIMSE_C_GET_RSP", Status);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000120, MessageIDBeingRespondedTo);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00000900, Status);
  layout.Field(0x00001020, NumberOfRemainingSubOperations);
  layout.Field(0x00001021, NumberOfCompletedSubOperations);
  layout.Field(0x00001022, NumberOfFailedSubOperations);
  layout.Field(0x00001023, NumberOfWarningSubOperations);
  layout.HexLine("Message ID Being Responded To:0x%04X", MessageIDBeingRespondedTo);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.HexLine("Status:0x%04X", Status);
  layout.DecimalLine("NumberOfRemaining:", NumberOfRemainingSubOperations);
  layout.DecimalLine("NumberOfCompleted:", NumberOfCompletedSubOperations);
  layout.DecimalLine("NumberOfFailed:", NumberOfFailedSubOperations);
  layout.DecimalLine("NumberOfWarning:", NumberOfWarningSubOperations);
}

LDIMSE_C_FIND_RQ::LDIMSE_C_FIND_RQ() { DataSetType = 0x0000; }
LDIMSE_C_FIND_RQ::LDIMSE_C_FIND_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_C_FIND_RQ::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED C-FIND-RQ (", "<--- SENT C-FIND-RQ (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.DecodeOnly(0x00000100, CommandField);
  layout.Field(0x00000110, MessageID);
  layout.Field(0x00000700, Priority);
  layout.Field(0x00000800, DataSetType);
  layout.HexLine("Message ID:0x%04X", MessageID);
  layout.HexLine("Command Field:0x%04X", CommandField);
  layout.HexLine("Priority:0x%04X", Priority);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
}

LDIMSE_C_FIND_RSP::LDIMSE_C_FIND_RSP(const LDIMSE_C_FIND_RQ* request) {
  MessageIDBeingRespondedTo = request->MessageID;
  Status = 0x0000;
  AffectedSOPClassUID = request->AffectedSOPClassUID;
  DataSetType = 0x0000;
}
LDIMSE_C_FIND_RSP::LDIMSE_C_FIND_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_C_FIND_RSP::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED C-FIND-RSP (", "<--- SENT C-FIND-RSP (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.StatusLine("DIMSE_C_FIND_RSP", Status);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000120, MessageIDBeingRespondedTo);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00000900, Status);
  layout.HexLine("Message ID Being Responded To:0x%04X", MessageIDBeingRespondedTo);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.HexLine("Status:0x%04X", Status);
}

LDIMSE_C_MOVE_RQ::LDIMSE_C_MOVE_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_C_MOVE_RQ::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED C-MOVE-RQ (", "<--- SENT C-MOVE-RQ (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000110, MessageID);
  layout.Field(0x00000600, MoveDestination);
  layout.Field(0x00000700, Priority);
  layout.Field(0x00000800, DataSetType);
  layout.HexLine("Message ID:0x%04X", MessageID);
  layout.HexLine("Priority:0x%04X", Priority);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.TextLine("Move Destination:", MoveDestination);
}

LDIMSE_C_MOVE_RSP::LDIMSE_C_MOVE_RSP(const LDIMSE_C_MOVE_RQ* request) {
  MessageIDBeingRespondedTo = request->MessageID;
  Status = 0x0000;
  AffectedSOPClassUID = request->AffectedSOPClassUID;
  DataSetType = 0x0101;
}
LDIMSE_C_MOVE_RSP::LDIMSE_C_MOVE_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_C_MOVE_RSP::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED C-MOVE-RSP (", "<--- SENT C-MOVE-RSP (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.StatusLine("DIMSE_C_MOVE_RSP", Status);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000120, MessageIDBeingRespondedTo);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00000900, Status);
  layout.Field(0x00001020, NumberOfRemainingSubOperations);
  layout.Field(0x00001021, NumberOfCompletedSubOperations);
  layout.Field(0x00001022, NumberOfFailedSubOperations);
  layout.Field(0x00001023, NumberOfWarningSubOperations);
  layout.HexLine("Message ID Being Responded To:0x%04X", MessageIDBeingRespondedTo);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.HexLine("Status:0x%04X", Status);
  layout.DecimalLine("NumberOfRemaining SubOperations:", NumberOfRemainingSubOperations);
  layout.DecimalLine("NumberOfCompleted SubOperations:", NumberOfCompletedSubOperations);
  layout.DecimalLine("NumberOfFailed SubOperations:", NumberOfFailedSubOperations);
  layout.DecimalLine("NumberOfWarning SubOperations:", NumberOfWarningSubOperations);
}

LDIMSE_C_ECHO_RQ::LDIMSE_C_ECHO_RQ() { DataSetType = 0x0101; }
LDIMSE_C_ECHO_RQ::LDIMSE_C_ECHO_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_C_ECHO_RQ::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED C-ECHO-RQ (", "<--- SENT C-ECHO-RQ (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000110, MessageID);
  layout.Field(0x00000800, DataSetType);
  layout.HexLine("Message ID:0x%04X", MessageID);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
}

LDIMSE_C_ECHO_RSP::LDIMSE_C_ECHO_RSP(const LDIMSE_C_ECHO_RQ* request) {
  MessageIDBeingRespondedTo = request->MessageID;
  Status = 0x0000;
  AffectedSOPClassUID = request->AffectedSOPClassUID;
  DataSetType = 0x0101;
}
LDIMSE_C_ECHO_RSP::LDIMSE_C_ECHO_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_C_ECHO_RSP::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED C-ECHO-RSP (", "<--- SENT C-ECHO-RSP (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.StatusLine("DIMSE_C_ECHO_RSP", Status);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000120, MessageIDBeingRespondedTo);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00000900, Status);
  layout.HexLine("Message ID:0x%04X", MessageIDBeingRespondedTo);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.HexLine("Status:0x%04X", Status);
}

LDIMSE_N_EVENT_REPORT_RQ::LDIMSE_N_EVENT_REPORT_RQ() { DataSetType = 0x0101; EventTypeID = 1; }
LDIMSE_N_EVENT_REPORT_RQ::LDIMSE_N_EVENT_REPORT_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_N_EVENT_REPORT_RQ::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED N-EVENT-REPORT-RQ (", "<--- SENT N-EVENT-REPORT-RQ (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000110, MessageID);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00001000, AffectedSOPInstanceUID);
  layout.Field(0x00001002, EventTypeID);
  layout.HexLine("Message ID:0x%04X", MessageID);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.TextLine("Affected SOP Instance UID:", AffectedSOPInstanceUID);
  layout.DecimalLine("Event Type ID:", EventTypeID);
}

LDIMSE_N_EVENT_REPORT_RSP::LDIMSE_N_EVENT_REPORT_RSP(const LDIMSE_N_EVENT_REPORT_RQ* request) {
  MessageIDBeingRespondedTo = request->MessageID;
  Status = 0x0000;
  AffectedSOPClassUID = request->AffectedSOPClassUID;
  AffectedSOPInstanceUID = request->AffectedSOPInstanceUID;
  EventTypeID = request->EventTypeID;
  DataSetType = 0x0000;
}
LDIMSE_N_EVENT_REPORT_RSP::LDIMSE_N_EVENT_REPORT_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_N_EVENT_REPORT_RSP::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED N-EVENT-REPORT-RSP (", "<--- SENT N-EVENT-REPORT-RSP (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.StatusLine("DIMSE_N_EVENT_REPORT_RSP", Status);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000120, MessageIDBeingRespondedTo);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00000900, Status);
  layout.Field(0x00001000, AffectedSOPInstanceUID);
  layout.Field(0x00001002, EventTypeID);
  layout.HexLine("Message ID:0x%04X", MessageIDBeingRespondedTo);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.HexLine("Status:0x%04X", Status);
  layout.TextLine("Affected SOP Instance UID:", AffectedSOPInstanceUID);
  layout.DecimalLine("Event Type ID:", EventTypeID);
}

LDIMSE_N_GET_RQ::LDIMSE_N_GET_RQ() { DataSetType = 0x0101; AttributeIdentifierList = {0x21100010, 0x21100020}; }
LDIMSE_N_GET_RQ::LDIMSE_N_GET_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_N_GET_RQ::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED N-GET-RQ (", "<--- SENT N-GET-RQ (", "Affected SOP Class UID:", RequestedSOPClassUID);
  layout.Field(0x00000003, RequestedSOPClassUID);
  layout.Field(0x00000110, MessageID);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00001001, RequestedSOPInstanceUID);
  layout.EncodeOnly(0x00001005, AttributeIdentifierList);
  layout.HexLine("Message ID:0x%04X", MessageID);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.TextLine("Affected SOP Instance UID:", RequestedSOPInstanceUID);
}

LDIMSE_N_GET_RSP::LDIMSE_N_GET_RSP(const LDIMSE_N_GET_RQ* request) {
  MessageIDBeingRespondedTo = request->MessageID;
  Status = 0x0000;
  AffectedSOPClassUID = request->RequestedSOPClassUID;
  AffectedSOPInstanceUID = request->RequestedSOPInstanceUID;
  DataSetType = 0x0000;
}
LDIMSE_N_GET_RSP::LDIMSE_N_GET_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_N_GET_RSP::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED N-GET-RSP (", "<--- SENT N-GET-RSP (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.StatusLine("DIMSE_N_GET_RSP", Status);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000120, MessageIDBeingRespondedTo);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00000900, Status);
  layout.Field(0x00001000, AffectedSOPInstanceUID);
  layout.HexLine("Message ID:0x%04X", MessageIDBeingRespondedTo);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.HexLine("Status:0x%04X", Status);
  layout.TextLine("Affected SOP Instance UID:", AffectedSOPInstanceUID);
}

LDIMSE_N_SET_RQ::LDIMSE_N_SET_RQ() { DataSetType = 0x0000; }
LDIMSE_N_SET_RQ::LDIMSE_N_SET_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_N_SET_RQ::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED N-SET-RQ (", "<--- SEND N-SET-RQ (", "Requeseted SOP Class UID:", RequestedSOPClassUID);
  layout.Field(0x00000003, RequestedSOPClassUID);
  layout.Field(0x00000110, MessageID);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00001001, RequestedSOPInstanceUID);
  layout.HexLine("Message ID:0x%04X", MessageID);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.TextLine("Requeseted SOP Instance UID:", RequestedSOPInstanceUID);
}

LDIMSE_N_SET_RSP::LDIMSE_N_SET_RSP(const LDIMSE_N_SET_RQ* request) {
  MessageIDBeingRespondedTo = request->MessageID;
  Status = 0x0000;
  AffectedSOPClassUID = request->RequestedSOPClassUID;
  AffectedSOPInstanceUID = request->RequestedSOPInstanceUID;
  DataSetType = 0x0101;
}
LDIMSE_N_SET_RSP::LDIMSE_N_SET_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_N_SET_RSP::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED N-SET-RSP (", "<--- SENT N-SET-RSP (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.StatusLine("DIMSE_N_SET_RSP", Status);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000120, MessageIDBeingRespondedTo);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00000900, Status);
  layout.Field(0x00001000, AffectedSOPInstanceUID);
  layout.HexLine("Message ID Being Responded To:0x%04X", MessageIDBeingRespondedTo);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.HexLine("Status:0x%04X", Status);
  layout.TextLine("Affected SOP Instance UID:", AffectedSOPInstanceUID);
}

LDIMSE_N_ACTION_RQ::LDIMSE_N_ACTION_RQ() { ActionTypeID = 1; DataSetType = 0x0101; }
LDIMSE_N_ACTION_RQ::LDIMSE_N_ACTION_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_N_ACTION_RQ::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED N-ACTION-RQ (", "<--- SENT N-ACTION-RQ (", "Requested SOP Class UID:", RequestedSOPClassUID);
  layout.Field(0x00000003, RequestedSOPClassUID);
  layout.Field(0x00000110, MessageID);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00001001, RequestedSOPInstanceUID);
  layout.Field(0x00001008, ActionTypeID);
  layout.HexLine("Message ID:0x%04X", MessageID);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.TextLine("Requested SOP Instance UID:", RequestedSOPInstanceUID);
  layout.DecimalLine("Action Type:", ActionTypeID);
}

LDIMSE_N_ACTION_RSP::LDIMSE_N_ACTION_RSP(const LDIMSE_N_ACTION_RQ* request) {
  MessageIDBeingRespondedTo = request->MessageID;
  Status = 0x0000;
  AffectedSOPClassUID = request->RequestedSOPClassUID;
  AffectedSOPInstanceUID = request->RequestedSOPInstanceUID;
  ActionTypeID = request->ActionTypeID;
  DataSetType = 0x0101;
}
LDIMSE_N_ACTION_RSP::LDIMSE_N_ACTION_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_N_ACTION_RSP::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED N-ACTION-RSP (", "<--- SENT N-ACTION-RSP (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.StatusLine("DIMSE_N_ACTION_RSP", Status);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000120, MessageIDBeingRespondedTo);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00000900, Status);
  layout.Field(0x00001000, AffectedSOPInstanceUID);
  layout.Field(0x00001008, ActionTypeID);
  layout.HexLine("Message ID Being Responded To:0x%04X", MessageIDBeingRespondedTo);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.HexLine("Status:0x%04X", Status);
  layout.TextLine("Affected SOP Instance UID:", AffectedSOPInstanceUID);
  layout.DecimalLine("ActionType:", ActionTypeID);
}

LDIMSE_N_CREATE_RQ::LDIMSE_N_CREATE_RQ() { DataSetType = 0x0000; }
LDIMSE_N_CREATE_RQ::LDIMSE_N_CREATE_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_N_CREATE_RQ::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED N-CREATE-RQ (", "<--- SENT N-CREATE-RQ (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000110, MessageID);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00001000, AffectedSOPInstanceUID);
  layout.HexLine("Message ID:0x%04X", MessageID);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.TextLine("Affected SOP Instance UID:", AffectedSOPInstanceUID);
}

LDIMSE_N_CREATE_RSP::LDIMSE_N_CREATE_RSP(const LDIMSE_N_CREATE_RQ* request) {
  MessageIDBeingRespondedTo = request->MessageID;
  Status = 0x0000;
  AffectedSOPClassUID = request->AffectedSOPClassUID;
  AffectedSOPInstanceUID = request->AffectedSOPInstanceUID;
  DataSetType = 0x0101;
}
LDIMSE_N_CREATE_RSP::LDIMSE_N_CREATE_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_N_CREATE_RSP::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED N-CREATE-RSP (", "<--- SENT N-CREATE-RSP (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.StatusLine("DIMSE_N_CREATE_RSP", Status);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000120, MessageIDBeingRespondedTo);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00000900, Status);
  layout.Field(0x00001000, AffectedSOPInstanceUID);
  layout.HexLine("Message ID:0x%04X", MessageIDBeingRespondedTo);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.HexLine("Status:0x%04X", Status);
  layout.TextLine("Affected SOP Instance UID:", AffectedSOPInstanceUID);
}

LDIMSE_N_DELETE_RQ::LDIMSE_N_DELETE_RQ() { DataSetType = 0x0101; }
LDIMSE_N_DELETE_RQ::LDIMSE_N_DELETE_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_N_DELETE_RQ::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED N-DELETE-RQ (", "<--- SEND N-DELETE-RQ (", "Requested SOP Class UID:", RequestedSOPClassUID);
  layout.Field(0x00000003, RequestedSOPClassUID);
  layout.Field(0x00000110, MessageID);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00001001, RequestedSOPInstanceUID);
  layout.HexLine("Message ID:0x%04X", MessageID);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.TextLine("Requested SOP Instance UID:", RequestedSOPInstanceUID);
}

LDIMSE_N_DELETE_RSP::LDIMSE_N_DELETE_RSP(const LDIMSE_N_DELETE_RQ* request) {
  MessageIDBeingRespondedTo = request->MessageID;
  Status = 0x0000;
  AffectedSOPClassUID = request->RequestedSOPClassUID;
  AffectedSOPInstanceUID = request->RequestedSOPInstanceUID;
  DataSetType = 0x0101;
}
LDIMSE_N_DELETE_RSP::LDIMSE_N_DELETE_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_N_DELETE_RSP::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED N-DELETE-RSP(", "<--- SENT N-DELETE-RSP (", "Affected SOP Class UID:", AffectedSOPClassUID);
  layout.StatusLine("DIMSE_N_DELETE_RSP", Status);
  layout.Field(0x00000002, AffectedSOPClassUID);
  layout.Field(0x00000120, MessageIDBeingRespondedTo);
  layout.Field(0x00000800, DataSetType);
  layout.Field(0x00000900, Status);
  layout.Field(0x00001000, AffectedSOPInstanceUID);
  layout.HexLine("Message ID Being Responded To:0x%04X", MessageIDBeingRespondedTo);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
  layout.HexLine("Status:0x%04X", Status);
  layout.TextLine("Affected SOP Instance UID:", AffectedSOPInstanceUID);
}

LDIMSE_C_CANCEL_RQ::LDIMSE_C_CANCEL_RQ() { DataSetType = 0x0101; }
LDIMSE_C_CANCEL_RQ::LDIMSE_C_CANCEL_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }
void LDIMSE_C_CANCEL_RQ::Describe(LDIMSELayout& layout) {
  layout.Names("---> RECEIVED C-CANCEL-RQ (", "<--- SENT C-CANCEL-RQ (", "", noSOPClass_);
  layout.Field(0x00000120, MessageIDBeingRespondedTo);
  layout.Field(0x00000800, DataSetType);
  layout.HexLine("Message ID Being Responded To:0x%04X", MessageIDBeingRespondedTo);
  layout.HexLine("Data Set Type:0x%04X", DataSetType);
}
