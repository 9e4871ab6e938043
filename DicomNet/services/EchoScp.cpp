// Verification service: every C-ECHO-RQ is answered with success.
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "SCPService.h"

namespace scp {

// Reports the peer's address and port to the notifier, if one is set, then builds the response
// from the request.
std::unique_ptr<LPDUBase> AnswerEcho(LSCPRequest& request) {
  // The cast is unchecked: the association's current command must already be a C-ECHO-RQ.
  auto* echo = static_cast<LDIMSE_C_ECHO_RQ*>(request.association.GetCommand());
  if (request.notify) request.notify->OnDicomEchoSCP(request.connection.address, request.connection.port);
  auto* response = new LDIMSE_C_ECHO_RSP(echo);
  response->Status = 0x0000;
  response->DataSetType = kNoDataSet;
  return Reply(request, response);
}

}  // namespace scp
