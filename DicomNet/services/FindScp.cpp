// Query service: the application answers a C-FIND with result identifiers, each sent as a pending
// response with its identifier, then the final response with the application's status (0xFE00
// when the peer cancelled).
#include <vector>

#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "SCPService.h"

namespace scp {

namespace {

constexpr const char* kGPWorklistFind = "1.2.840.10008.5.1.4.32.1";

// The application's result handles, released whatever happens to the answer.
struct Results {
  std::vector<dicom::DIMSESetHandle*> handles;
  ~Results() {
    for (dicom::DIMSESetHandle* handle : handles) delete handle;
  }
};

}  // namespace

std::unique_ptr<LPDUBase> AnswerFind(LSCPRequest& request) {
  auto* find = static_cast<LDIMSE_C_FIND_RQ*>(request.association.GetCommand());
  std::unique_ptr<LReceivedSet> query = ReceiveDataSet(request);
  // Tells the application which information model is queried.
  query->set->GetElement(0x00080016)->SetValue(LVariant(find->AffectedSOPClassUID));
  Results results;
  // The application's status: a failure still sends the results that came before it.
  uint16_t status = kStatusSuccess;
  if (request.notify) {
    const AnsiString& aet = request.association.GetCallingAETitle();
    if (find->AffectedSOPClassUID == kGPWorklistFind)
      status = request.notify->OnDicomGPWorklistFindSCP(query->set.get(), results.handles, Peer(request), aet);
    else
      status = request.notify->OnDicomFindSCP(query->set.get(), results.handles, Peer(request), aet);
  }
  // A cancel ends the answer before the next result: the final response says so.
  for (dicom::DIMSESetHandle* result : results.handles) {
    if (!result) continue;
    if (CancelRequested(request, find->MessageID)) {
      status = kStatusCancel;
      break;
    }
    auto* pending = new LDIMSE_C_FIND_RSP(find);
    pending->Status = kStatusPending;
    pending->DataSetType = kDataSetFollows;
    SendMessage(request, pending);
    SendSet(request, *result);
  }
  if (status != kStatusCancel && !results.handles.empty() && CancelRequested(request, find->MessageID)) status = kStatusCancel;
  request.association.AddItems(static_cast<uint32_t>(results.handles.size()));
  auto* final = new LDIMSE_C_FIND_RSP(find);
  final->Status = status;
  final->DataSetType = kNoDataSet;
  return Reply(request, final);
}

}  // namespace scp
