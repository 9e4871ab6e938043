// The DIMSE message classes, one per command of PS3.7, request and response. Requests the
// system originates have a default constructor, responses one from the request they answer, and
// every class a decoding constructor over a received command set. Fields are public: the engines
// set and read them directly.
#pragma once

#include "DicomNet/DIMSEBase.h"

class LDIMSE_C_STORE_RQ : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t MessageID = 0;
  uint16_t Priority = 0;
  AnsiString AffectedSOPInstanceUID;
  uint16_t DataSetType = 0;

  LDIMSE_C_STORE_RQ();
  explicit LDIMSE_C_STORE_RQ(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x0001; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_C_STORE_RSP : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t Status = 0;
  AnsiString AffectedSOPInstanceUID;
  uint16_t DataSetType = 0;
  uint16_t MessageIDBeingRespondedTo = 0;

  explicit LDIMSE_C_STORE_RSP(const LDIMSE_C_STORE_RQ* request);
  explicit LDIMSE_C_STORE_RSP(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x8001; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_C_GET_RQ : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t MessageID = 0;
  uint16_t Priority = 0;
  uint16_t DataSetType = 0;

  explicit LDIMSE_C_GET_RQ(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x0010; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_C_GET_RSP : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t MessageIDBeingRespondedTo = 0;
  uint16_t DataSetType = 0;
  uint16_t Status = 0;
  uint16_t NumberOfRemainingSubOperations = 0;
  uint16_t NumberOfCompletedSubOperations = 0;
  uint16_t NumberOfFailedSubOperations = 0;
  uint16_t NumberOfWarningSubOperations = 0;

  explicit LDIMSE_C_GET_RSP(const LDIMSE_C_GET_RQ* request);
  explicit LDIMSE_C_GET_RSP(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x8010; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_C_FIND_RQ : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t CommandField = 0;
  uint16_t MessageID = 0;
  uint16_t Priority = 0;
  uint16_t DataSetType = 0;

  LDIMSE_C_FIND_RQ();
  explicit LDIMSE_C_FIND_RQ(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x0020; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_C_FIND_RSP : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t Status = 0;
  uint16_t DataSetType = 0;
  uint16_t MessageIDBeingRespondedTo = 0;

  explicit LDIMSE_C_FIND_RSP(const LDIMSE_C_FIND_RQ* request);
  explicit LDIMSE_C_FIND_RSP(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x8020; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_C_MOVE_RQ : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t MessageID = 0;
  uint16_t Priority = 0;
  AnsiString MoveDestination;
  uint16_t DataSetType = 0;

  explicit LDIMSE_C_MOVE_RQ(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x0021; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_C_MOVE_RSP : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t Status = 0;
  uint16_t NumberOfRemainingSubOperations = 0;
  uint16_t NumberOfCompletedSubOperations = 0;
  uint16_t NumberOfFailedSubOperations = 0;
  uint16_t NumberOfWarningSubOperations = 0;
  uint16_t DataSetType = 0;
  uint16_t MessageIDBeingRespondedTo = 0;

  explicit LDIMSE_C_MOVE_RSP(const LDIMSE_C_MOVE_RQ* request);
  explicit LDIMSE_C_MOVE_RSP(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x8021; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_C_ECHO_RQ : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t MessageID = 0;
  uint16_t DataSetType = 0;

  LDIMSE_C_ECHO_RQ();
  explicit LDIMSE_C_ECHO_RQ(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x0030; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_C_ECHO_RSP : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t MessageIDBeingRespondedTo = 0;
  uint16_t Status = 0;
  uint16_t DataSetType = 0;

  explicit LDIMSE_C_ECHO_RSP(const LDIMSE_C_ECHO_RQ* request);
  explicit LDIMSE_C_ECHO_RSP(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x8030; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_N_EVENT_REPORT_RQ : public LDIMSEBase {
 public:
  uint16_t MessageID = 0;
  AnsiString AffectedSOPInstanceUID;
  AnsiString AffectedSOPClassUID;
  uint16_t DataSetType = 0;
  uint16_t EventTypeID = 0;

  LDIMSE_N_EVENT_REPORT_RQ();
  explicit LDIMSE_N_EVENT_REPORT_RQ(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x0100; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_N_EVENT_REPORT_RSP : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t Status = 0;
  AnsiString AffectedSOPInstanceUID;
  uint16_t DataSetType = 0;
  uint16_t EventTypeID = 0;
  uint16_t MessageIDBeingRespondedTo = 0;

  explicit LDIMSE_N_EVENT_REPORT_RSP(const LDIMSE_N_EVENT_REPORT_RQ* request);
  explicit LDIMSE_N_EVENT_REPORT_RSP(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x8100; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_N_GET_RQ : public LDIMSEBase {
 public:
  uint16_t MessageID = 0;
  AnsiString RequestedSOPInstanceUID;
  AnsiString RequestedSOPClassUID;
  uint16_t DataSetType = 0;
  LVector<uint32_t> AttributeIdentifierList;

  LDIMSE_N_GET_RQ();
  explicit LDIMSE_N_GET_RQ(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x0110; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_N_GET_RSP : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t Status = 0;
  AnsiString AffectedSOPInstanceUID;
  uint16_t DataSetType = 0;
  uint16_t MessageIDBeingRespondedTo = 0;

  explicit LDIMSE_N_GET_RSP(const LDIMSE_N_GET_RQ* request);
  explicit LDIMSE_N_GET_RSP(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x8110; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_N_SET_RQ : public LDIMSEBase {
 public:
  AnsiString RequestedSOPClassUID;
  uint16_t MessageID = 0;
  AnsiString RequestedSOPInstanceUID;
  uint16_t DataSetType = 0;

  LDIMSE_N_SET_RQ();
  explicit LDIMSE_N_SET_RQ(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x0120; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_N_SET_RSP : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t Status = 0;
  AnsiString AffectedSOPInstanceUID;
  uint16_t DataSetType = 0;
  uint16_t MessageIDBeingRespondedTo = 0;

  explicit LDIMSE_N_SET_RSP(const LDIMSE_N_SET_RQ* request);
  explicit LDIMSE_N_SET_RSP(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x8120; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_N_ACTION_RQ : public LDIMSEBase {
 public:
  uint16_t MessageID = 0;
  AnsiString RequestedSOPInstanceUID;
  AnsiString RequestedSOPClassUID;
  uint16_t ActionTypeID = 0;
  uint16_t DataSetType = 0;

  LDIMSE_N_ACTION_RQ();
  explicit LDIMSE_N_ACTION_RQ(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x0130; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_N_ACTION_RSP : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t Status = 0;
  AnsiString AffectedSOPInstanceUID;
  uint16_t ActionTypeID = 0;
  uint16_t DataSetType = 0;
  uint16_t MessageIDBeingRespondedTo = 0;

  explicit LDIMSE_N_ACTION_RSP(const LDIMSE_N_ACTION_RQ* request);
  explicit LDIMSE_N_ACTION_RSP(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x8130; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_N_CREATE_RQ : public LDIMSEBase {
 public:
  uint16_t MessageID = 0;
  AnsiString AffectedSOPInstanceUID;
  AnsiString AffectedSOPClassUID;
  uint16_t DataSetType = 0;

  LDIMSE_N_CREATE_RQ();
  explicit LDIMSE_N_CREATE_RQ(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x0140; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_N_CREATE_RSP : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t Status = 0;
  AnsiString AffectedSOPInstanceUID;
  uint16_t DataSetType = 0;
  uint16_t MessageIDBeingRespondedTo = 0;

  explicit LDIMSE_N_CREATE_RSP(const LDIMSE_N_CREATE_RQ* request);
  explicit LDIMSE_N_CREATE_RSP(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x8140; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_N_DELETE_RQ : public LDIMSEBase {
 public:
  AnsiString RequestedSOPClassUID;
  uint16_t MessageID = 0;
  AnsiString RequestedSOPInstanceUID;
  uint16_t DataSetType = 0;

  LDIMSE_N_DELETE_RQ();
  explicit LDIMSE_N_DELETE_RQ(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x0150; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

class LDIMSE_N_DELETE_RSP : public LDIMSEBase {
 public:
  AnsiString AffectedSOPClassUID;
  uint16_t Status = 0;
  AnsiString AffectedSOPInstanceUID;
  uint16_t DataSetType = 0;
  uint16_t MessageIDBeingRespondedTo = 0;

  explicit LDIMSE_N_DELETE_RSP(const LDIMSE_N_DELETE_RQ* request);
  explicit LDIMSE_N_DELETE_RSP(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x8150; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;
};

// C-CANCEL-RQ: the peer asks to end the pending C-FIND, C-GET or C-MOVE it names. It has no SOP
// class and no response of its own.
class LDIMSE_C_CANCEL_RQ : public LDIMSEBase {
 public:
  uint16_t MessageIDBeingRespondedTo = 0;
  uint16_t DataSetType = 0;

  LDIMSE_C_CANCEL_RQ();
  explicit LDIMSE_C_CANCEL_RQ(dicom::DIMSESetHandle* commandSet);
  uint16_t GetCommandField() const override { return 0x0FFF; }
  uint16_t GetDataSetType() const override { return DataSetType; }

 protected:
  void Describe(LDIMSELayout& layout) override;

 private:
  AnsiString noSOPClass_;
};
