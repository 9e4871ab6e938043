// Requests no service took: the peer still gets a response (no such SOP class) where the command
// has one.
#include "DicomNet/DIMSEMessages.h"
#include "SCPService.h"

namespace scp {

namespace {

// Both types are given explicitly, as neither can be deduced from the arguments. The cast holds
// only if Request matches the command field, so each case below must pair a field with its own
// request and response types.
template <class Response, class Request>
std::unique_ptr<LPDUBase> Refuse(LSCPRequest& request) {
  auto* response = new Response(static_cast<Request*>(request.association.GetCommand()));
  response->Status = kStatusNoSuchSOPClass;
  response->DataSetType = kNoDataSet;
  return Reply(request, response);
}

}  // namespace

std::unique_ptr<LPDUBase> AnswerUnserved(LSCPRequest& request) {
  LDIMSEBase* command = request.association.GetCommand();
  if (!command) return nullptr;
  // The cases are the DICOM command fields of requests. A response has bit 0x8000 set as well
  // (0x8001 answers 0x0001) and a cancel is 0x0FFF, so both fall to the default and get null,
  // meaning nothing is sent back.
  switch (command->GetCommandField()) {
    case 0x0001: return Refuse<LDIMSE_C_STORE_RSP, LDIMSE_C_STORE_RQ>(request);
    case 0x0010: return Refuse<LDIMSE_C_GET_RSP, LDIMSE_C_GET_RQ>(request);
    case 0x0020: return Refuse<LDIMSE_C_FIND_RSP, LDIMSE_C_FIND_RQ>(request);
    case 0x0021: return Refuse<LDIMSE_C_MOVE_RSP, LDIMSE_C_MOVE_RQ>(request);
    case 0x0030: return Refuse<LDIMSE_C_ECHO_RSP, LDIMSE_C_ECHO_RQ>(request);
    case 0x0100: return Refuse<LDIMSE_N_EVENT_REPORT_RSP, LDIMSE_N_EVENT_REPORT_RQ>(request);
    case 0x0110: return Refuse<LDIMSE_N_GET_RSP, LDIMSE_N_GET_RQ>(request);
    case 0x0120: return Refuse<LDIMSE_N_SET_RSP, LDIMSE_N_SET_RQ>(request);
    case 0x0130: return Refuse<LDIMSE_N_ACTION_RSP, LDIMSE_N_ACTION_RQ>(request);
    case 0x0140: return Refuse<LDIMSE_N_CREATE_RSP, LDIMSE_N_CREATE_RQ>(request);
    case 0x0150: return Refuse<LDIMSE_N_DELETE_RSP, LDIMSE_N_DELETE_RQ>(request);
    default: return nullptr;  // responses need no answer
  }
}

}  // namespace scp
