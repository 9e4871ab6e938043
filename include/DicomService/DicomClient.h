// LDicomClient: the DICOM client of the upload and worklist workflow. It forwards stored files to
// a remote Storage SCP, converted to the transfer syntax the caller asks for (or to Implicit VR
// Little Endian, offered beside it, where the peer takes only that), keeping one association open
// across a run of files of one SOP class and transfer syntax; and it queries a remote Modality
// Worklist SCP, handing each answer to its receiver as an LDcmWorklistItem.
// Everything runs on the caller's thread; results are booleans, failures are logged.
#pragma once

#include <memory>

#include "DicomNet/DcmAETitles.h"
#include "DicomNet/DcmNetConfig.h"
#include "DicomNet/DcmPresContexts.h"
#include "DicomNet/DicomSCUNotifyEvent.h"
#include "DicomNet/SCUFailure.h"
#include "DicomService/DcmWorklistItem.h"
#include "DicomService/DicomClientRecords.h"
#include "SysUtils/Strings.h"

class LDicomSCUApp;
class LStream;

class LDicomClient : public LDicomSCUNotifyEvent {
 public:
  // Time-out used when the node setting gives none.
  static constexpr uint32_t kDefaultTimeOut = 20000;
  static constexpr const char* kWorklistSOPClass = "1.2.840.10008.5.1.4.31";

  LDicomClient(const LDicomNodeSetting* node, const LDicomAEPair* aePair);
  ~LDicomClient();
  LDicomClient(const LDicomClient&) = delete;
  LDicomClient& operator=(const LDicomClient&) = delete;

  void SetNotifyEvent(LDicomSCUEvent* sink) { sink_ = sink; }

  // Time-out allowance per MiB of the data set, beyond the node's time-out: the wait for the answer
  // to a large object grows with the time the peer takes to write it.
  static constexpr uint32_t kAnswerMsPerMiB = 1000;

  // Why a store ended as it did. kRefused: the peer answered with a failure status or would not
  // take the object's class or syntax, or the file is no object that can be sent; trying again
  // gives the same. kUnreachable: no connection or association came about; the object may go once
  // the peer is back. kLost: an association was in place, but it ended on this object before its
  // answer (the peer aborted or closed it, or did not answer in time). kOutOfResources: the peer
  // refused the object with a status of its own want of resources (0xA7xx, a full disk): the
  // object may go once the peer has room.
  enum class StoreOutcome { kStored, kRefused, kUnreachable, kLost, kOutOfResources };

  // Stores the Part 10 file at the peer in the wanted transfer syntax ("" keeps the file's). A
  // file that cannot be opened yet is retried for about five seconds.
  StoreOutcome Send(const WideString& path, const WideString& wantedSyntax);
  bool SendFile(const WideString& path, const WideString& wantedSyntax) {
    return Send(path, wantedSyntax) == StoreOutcome::kStored;
  }
  // Stores the Part 10 file the stream holds.
  StoreOutcome Store(LStream* stream, const AnsiString& wantedSyntax);
  bool Storage(LStream* stream, const AnsiString& wantedSyntax) {
    return Store(stream, wantedSyntax) == StoreOutcome::kStored;
  }
  // Why the last store failed, for the log (a refusal's status, the peer's abort, no answer in
  // time, a failed connection or association); empty after a success.
  const AnsiString& StoreFailure() const { return storeFailure_; }
  // The wait for the answer to a data set of the size: the node's time-out plus kAnswerMsPerMiB per
  // whole MiB.
  uint32_t AnswerTimeOut(uint64_t dataSetBytes) const;
  // Runs one modality worklist query on a fresh association; true when it ran to a final success.
  bool Worklist(const LDcmWorklistFilter* filter);
  // Why the last Worklist failed (kind kNone when of no known kind; empty after a success).
  const LSCUFailure& WorklistFailure() const { return worklistFailure_; }

  void OnFindResponse(AnsiString sopClassUID, dicom::DIMSESetHandle* identifier) override;
  void OnProgress(const AnsiString&, void*) override {}
  void OnSubOperations(uint16_t, uint16_t, uint16_t, uint16_t, bool*) override {}

  // Settings of the next association (tests and tools adjust them).
  LDcmNetConfig& Config() { return config_; }
  LDcmAETitles& AETitles() { return aeTitles_; }
  // Associations this client has asked for so far.
  int AssociationCount() const { return associations_; }

 private:
  void OpenAssociation();
  void CloseAssociation();
  void ResetProposal();
  // The storage proposal: the class in the object's syntax, and in Implicit VR Little Endian.
  void ProposeStorage(const AnsiString& sopClass, const AnsiString& syntax);

  LDicomSCUEvent* sink_ = nullptr;
  std::unique_ptr<LDicomSCUApp> app_;
  LDcmNetConfig config_;
  LDcmAETitles aeTitles_;
  LDcmPresContexts presContexts_;
  AnsiString storeSOPClass_;
  AnsiString storeTransferSyntax_;
  AnsiString storeFailure_;
  LSCUFailure worklistFailure_;
  int associations_ = 0;
};
