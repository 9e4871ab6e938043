// The DIMSE message classes, one per command of PS3.7, request and response. Requests the
// system originates have a default constructor, responses one from the request they answer, and
// every class a decoding constructor over a received command set. Fields are public: the engines
// set and read them directly. Each class's fields are defined once, in its table
// (DIMSEMessages.cpp); the shared code in LDIMSEBase encodes, decodes and dumps them.
#pragma once

#include "DicomNet/DIMSEBase.h"

// Ordinary members hold the fields, and the table from Definition() ties each to its tag. The wire
// follows tag order, so the order of declaration here has no effect on the encoded set.
class LDIMSE_C_STORE_RQ : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  // Set by the sender before Encode. The response returns the same number as
  // MessageIDBeingRespondedTo, so a request with 7 is answered with 7.
  uint16_t MessageID = 0;
  // 0 is medium priority in PS3.7; 1 is high and 2 is low.
  uint16_t Priority = 0;
  AnsiString AffectedSOPInstanceUID;
  // Any value but kNoDataSet (0x0101) announces a data set, so the default 0 fits a store, whose
  // object follows the command.
  uint16_t DataSetType = 0;

  LDIMSE_C_STORE_RQ() = default;
  // DecodeFrom needs this class's Definition(), a virtual call. It works here because the
  // constructor body runs as this class; moved into the LDIMSEBase constructor, the call would
  // meet a pure virtual function.
  explicit LDIMSE_C_STORE_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  // The table's member pointers are typed on LDIMSEBase, so its rows may name only members this
  // class really has; a row borrowed from another message class would reach outside the object.
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_C_STORE_RSP : public LDIMSEResponse {
 public:
  AnsiString AffectedSOPInstanceUID;

  // The request must not be null, since it is dereferenced at once. Answer copies the names first
  // and then sets Status to 0, so a caller reporting a failure changes Status after construction.
  explicit LDIMSE_C_STORE_RSP(const LDIMSE_C_STORE_RQ* request) { Answer(*request, kNoDataSet); }
  explicit LDIMSE_C_STORE_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_C_GET_RQ : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t MessageID = 0;
  uint16_t Priority = 0;
  uint16_t DataSetType = 0;

  // With no default constructor, this request can only be built from a received command set.
  explicit LDIMSE_C_GET_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_C_GET_RSP : public LDIMSEResponse {
 public:
  // The request has no counters to copy, so all four start at 0 and the sender fills them in. With
  // the four fields of LDIMSEResponse they make eight, the full size of the table's fields array;
  // a further field needs a larger array.
  uint16_t NumberOfRemainingSubOperations = 0;
  uint16_t NumberOfCompletedSubOperations = 0;
  uint16_t NumberOfFailedSubOperations = 0;
  uint16_t NumberOfWarningSubOperations = 0;

  explicit LDIMSE_C_GET_RSP(const LDIMSE_C_GET_RQ* request) { Answer(*request, kNoDataSet); }
  explicit LDIMSE_C_GET_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_C_FIND_RQ : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  // A sender need not set this: the encoder adds the command field element itself.
  uint16_t CommandField = 0;
  uint16_t MessageID = 0;
  uint16_t Priority = 0;
  uint16_t DataSetType = 0;

  LDIMSE_C_FIND_RQ() = default;
  explicit LDIMSE_C_FIND_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_C_FIND_RSP : public LDIMSEResponse {
 public:
  // The answer starts as success with a data set announced, which suits neither kind of C-FIND
  // response as it stands. A match needs a pending status, and the final response, which has no
  // identifier, needs DataSetType set to kNoDataSet.
  explicit LDIMSE_C_FIND_RSP(const LDIMSE_C_FIND_RQ* request) { Answer(*request, 0x0000); }
  explicit LDIMSE_C_FIND_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_C_MOVE_RQ : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t MessageID = 0;
  uint16_t Priority = 0;
  // Application entity title that the C-STORE sub-operations go to. Decoding drops its padding, so
  // it can be compared with configured titles directly.
  AnsiString MoveDestination;
  uint16_t DataSetType = 0;

  explicit LDIMSE_C_MOVE_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_C_MOVE_RSP : public LDIMSEResponse {
 public:
  uint16_t NumberOfRemainingSubOperations = 0;
  uint16_t NumberOfCompletedSubOperations = 0;
  uint16_t NumberOfFailedSubOperations = 0;
  uint16_t NumberOfWarningSubOperations = 0;

  // Announces no data set; a response that does carry a list of failed instances must change
  // DataSetType before it is encoded.
  explicit LDIMSE_C_MOVE_RSP(const LDIMSE_C_MOVE_RQ* request) { Answer(*request, kNoDataSet); }
  explicit LDIMSE_C_MOVE_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_C_ECHO_RQ : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t MessageID = 0;
  uint16_t DataSetType = kNoDataSet;

  LDIMSE_C_ECHO_RQ() = default;
  // The decoded value replaces the member's initialiser even when the element is absent: a set
  // without a Data Set Type leaves 0 here, not kNoDataSet.
  explicit LDIMSE_C_ECHO_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_C_ECHO_RSP : public LDIMSEResponse {
 public:
  explicit LDIMSE_C_ECHO_RSP(const LDIMSE_C_ECHO_RQ* request) { Answer(*request, kNoDataSet); }
  explicit LDIMSE_C_ECHO_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_N_EVENT_REPORT_RQ : public LDIMSEBase {
 public:
  uint16_t MessageID = 0;
  AnsiString AffectedSOPInstanceUID;
  AnsiString AffectedSOPClassUID;
  // No data set by default; a sender with event information to attach must set another value, or
  // the peer will not expect it.
  uint16_t DataSetType = kNoDataSet;
  uint16_t EventTypeID = 1;

  LDIMSE_N_EVENT_REPORT_RQ() = default;
  explicit LDIMSE_N_EVENT_REPORT_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_N_EVENT_REPORT_RSP : public LDIMSEResponse {
 public:
  AnsiString AffectedSOPInstanceUID;
  // Overwritten with the request's event type when built from a request, as both messages hold the
  // same element.
  uint16_t EventTypeID = 0;

  // Announces a data set, so the sender must either send one after the command or set DataSetType
  // to kNoDataSet first.
  explicit LDIMSE_N_EVENT_REPORT_RSP(const LDIMSE_N_EVENT_REPORT_RQ* request) { Answer(*request, 0x0000); }
  explicit LDIMSE_N_EVENT_REPORT_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_N_GET_RQ : public LDIMSEBase {
 public:
  uint16_t MessageID = 0;
  AnsiString RequestedSOPInstanceUID;
  AnsiString RequestedSOPClassUID;
  uint16_t DataSetType = kNoDataSet;
  LVector<uint32_t> AttributeIdentifierList;

  // Asks for Printer Status (2110,0010) and Printer Status Info (2110,0020) unless the caller
  // replaces the list.
  LDIMSE_N_GET_RQ() : AttributeIdentifierList{0x21100010, 0x21100020} {}
  // The list stays empty here: the two default tags belong to the other constructor, and the
  // layout takes tag lists for encoding only.
  explicit LDIMSE_N_GET_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_N_GET_RSP : public LDIMSEResponse {
 public:
  AnsiString AffectedSOPInstanceUID;

  // The requested instance and class become the affected ones. A data set is announced because the
  // attribute values travel in it.
  explicit LDIMSE_N_GET_RSP(const LDIMSE_N_GET_RQ* request) { Answer(*request, 0x0000); }
  explicit LDIMSE_N_GET_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_N_SET_RQ : public LDIMSEBase {
 public:
  AnsiString RequestedSOPClassUID;
  uint16_t MessageID = 0;
  AnsiString RequestedSOPInstanceUID;
  // 0 announces the data set that holds the attributes to change.
  uint16_t DataSetType = 0;

  LDIMSE_N_SET_RQ() = default;
  explicit LDIMSE_N_SET_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_N_SET_RSP : public LDIMSEResponse {
 public:
  AnsiString AffectedSOPInstanceUID;

  explicit LDIMSE_N_SET_RSP(const LDIMSE_N_SET_RQ* request) { Answer(*request, kNoDataSet); }
  explicit LDIMSE_N_SET_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_N_ACTION_RQ : public LDIMSEBase {
 public:
  uint16_t MessageID = 0;
  AnsiString RequestedSOPInstanceUID;
  AnsiString RequestedSOPClassUID;
  // The sender sets another number for a different action; a decoded request takes the received
  // one, or 0 when it is absent.
  uint16_t ActionTypeID = 1;
  uint16_t DataSetType = kNoDataSet;

  LDIMSE_N_ACTION_RQ() = default;
  explicit LDIMSE_N_ACTION_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_N_ACTION_RSP : public LDIMSEResponse {
 public:
  AnsiString AffectedSOPInstanceUID;
  uint16_t ActionTypeID = 0;

  // ActionTypeID is copied from the request, so a request with action 1 gets a response with
  // action 1.
  explicit LDIMSE_N_ACTION_RSP(const LDIMSE_N_ACTION_RQ* request) { Answer(*request, kNoDataSet); }
  explicit LDIMSE_N_ACTION_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_N_CREATE_RQ : public LDIMSEBase {
 public:
  uint16_t MessageID = 0;
  // May be empty in a received request, since PS3.7 lets the performer assign the instance UID.
  // The response copies it, so the performer must then fill in the response's UID itself.
  AnsiString AffectedSOPInstanceUID;
  AnsiString AffectedSOPClassUID;
  uint16_t DataSetType = 0;

  LDIMSE_N_CREATE_RQ() = default;
  explicit LDIMSE_N_CREATE_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_N_CREATE_RSP : public LDIMSEResponse {
 public:
  AnsiString AffectedSOPInstanceUID;

  explicit LDIMSE_N_CREATE_RSP(const LDIMSE_N_CREATE_RQ* request) { Answer(*request, kNoDataSet); }
  explicit LDIMSE_N_CREATE_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_N_DELETE_RQ : public LDIMSEBase {
 public:
  AnsiString RequestedSOPClassUID;
  uint16_t MessageID = 0;
  AnsiString RequestedSOPInstanceUID;
  // A delete names its target in the command alone, so nothing follows it.
  uint16_t DataSetType = kNoDataSet;

  LDIMSE_N_DELETE_RQ() = default;
  explicit LDIMSE_N_DELETE_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

class LDIMSE_N_DELETE_RSP : public LDIMSEResponse {
 public:
  AnsiString AffectedSOPInstanceUID;

  explicit LDIMSE_N_DELETE_RSP(const LDIMSE_N_DELETE_RQ* request) { Answer(*request, kNoDataSet); }
  explicit LDIMSE_N_DELETE_RSP(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};

// C-CANCEL-RQ: the peer asks to end the pending C-FIND, C-GET or C-MOVE it names. It has no SOP
// class and no response of its own.
class LDIMSE_C_CANCEL_RQ : public LDIMSEBase {
 public:
  // The ID of the request to end, not one of this message's own: to cancel the C-FIND sent with
  // MessageID 7, set 7.
  uint16_t MessageIDBeingRespondedTo = 0;
  uint16_t DataSetType = kNoDataSet;

  LDIMSE_C_CANCEL_RQ() = default;
  // Receivers call this directly, because CreateDIMSEMessage answers null for a C-CANCEL-RQ.
  explicit LDIMSE_C_CANCEL_RQ(dicom::DIMSESetHandle* commandSet) { DecodeFrom(commandSet); }

 protected:
  const LDIMSEDefinition& Definition() const override;
};
