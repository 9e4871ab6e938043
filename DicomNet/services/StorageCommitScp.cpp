// Storage commitment (push model): the application fills the result set for the requested
// objects; the SCP answers the N-ACTION, then reports the result on the same association. Event
// reports a peer sends for its own commitments are acknowledged.
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "DicomSet/UIDGenerator.h"
#include "SCPService.h"
#include "SysUtils/Log.h"

namespace scp {

namespace {

constexpr const char* kStorageCommitment = "1.2.840.10008.1.20.1";
// Event types of the report: every object committed, or some of them failed.
constexpr uint16_t kEventAllCommitted = 1;
constexpr uint16_t kEventSomeFailed = 2;
constexpr uint32_t kFailedSOPSequence = 0x00081198;

bool HoldsFailures(dicom::DIMSESetHandle& result) {
  LDicomElement* failed = result.FindElement(kFailedSOPSequence);
  return failed && failed->GetChildCount() > 0;
}

}  // namespace

std::unique_ptr<LPDUBase> AnswerStorageCommit(LSCPRequest& request) {
  auto* action = static_cast<LDIMSE_N_ACTION_RQ*>(request.association.GetCommand());
  if (action->RequestedSOPClassUID != kStorageCommitment) return nullptr;
  std::unique_ptr<LReceivedSet> commitRequest = ReceiveDataSet(request);
  // The report travels on the request's context, so it is written in that context's syntax.
  dicom::DIMSESetHandle result(request.association.GetContextTransferSyntax(), "");
  bool committed = true;
  if (request.notify)
    committed = request.notify->OnDicomStorageCommitSCP(commitRequest->set.get(), &result, Peer(request),
                                                         request.association.GetCallingAETitle());
  auto* response = new LDIMSE_N_ACTION_RSP(action);
  response->DataSetType = kNoDataSet;
  if (!committed) {
    // The request is answered even when the application refuses it.
    response->Status = kStatusProcessingFailure;
    return Reply(request, response);
  }
  response->Status = kStatusSuccess;
  const AnsiString sopClass = response->AffectedSOPClassUID;
  const AnsiString sopInstance = response->AffectedSOPInstanceUID;
  SendMessage(request, response);
  if (LogLevelEnabled(2)) result.Dump();
  auto* report = new LDIMSE_N_EVENT_REPORT_RQ;
  report->AffectedSOPClassUID = sopClass;
  report->AffectedSOPInstanceUID = sopInstance;
  report->MessageID = action->MessageID;
  report->EventTypeID = HoldsFailures(result) ? kEventSomeFailed : kEventAllCommitted;
  report->DataSetType = kDataSetFollows;
  SendMessage(request, report);
  // The peer's N-EVENT-REPORT-RSP is a response: it needs no answer.
  return ReplySet(request, result);
}

std::unique_ptr<LPDUBase> AnswerEventReport(LSCPRequest& request) {
  auto* report = static_cast<LDIMSE_N_EVENT_REPORT_RQ*>(request.association.GetCommand());
  if (report->AffectedSOPClassUID != kStorageCommitment) return nullptr;
  ReceiveDataSet(request);
  auto* response = new LDIMSE_N_EVENT_REPORT_RSP(report);
  response->Status = kStatusSuccess;
  response->DataSetType = kNoDataSet;
  if (report->AffectedSOPInstanceUID.empty()) response->AffectedSOPInstanceUID = GenerateUID();
  return Reply(request, response);
}

}  // namespace scp
