// The verification service as requestor: one C-ECHO on the first accepted context.
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCUNet.h"
#include "SCULog.h"

bool LDicomSCUNet::Echo() {
  if (!Ready()) return false;
  const int contextID = association_->FirstAcceptedContextID();
  if (contextID < 0) {
    // Nothing was accepted: a request on no context would only be refused by the peer.
    scu::Log(2, "Connection refused, the server accepted no presentation context");
    return false;
  }
  LDIMSE_C_ECHO_RQ request;
  request.AffectedSOPClassUID = "1.2.840.10008.1.1";
  request.MessageID = kMessageID;
  SendCommand(static_cast<uint8_t>(contextID), request);
  auto* response = dynamic_cast<LDIMSE_C_ECHO_RSP*>(ReceiveResponse(static_cast<uint8_t>(contextID), 0x8030));
  if (!response) return false;
  if (response->Status == 0x0000) return true;
  scu::Log(2, "Server-side error, error status codes:" + scu::StatusText(response->Status));
  return false;
}
