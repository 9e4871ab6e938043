// Routes each message of an association to its service: at command time for the services that
// act on the command alone (or must prepare for the data set), and when the message is complete.
#include "DicomNet/DIMSEBase.h"
#include "DicomNet/DcmAssociationRegistry.h"
#include "services/SCPService.h"

namespace scp {

std::unique_ptr<LPDUPDataTF> Reply(LSCPRequest& request, LDIMSEBase* message) {
  auto pdu = std::make_unique<LPDUPDataTF>();
  pdu->PresentationContextID = request.association.GetContextID();
  pdu->SetMessage(message);
  return pdu;
}

}  // namespace scp

namespace {

constexpr uint16_t kEchoRQ = 0x0030;
constexpr uint16_t kStoreRQ = 0x0001;

// The command-time step; a reply ends the message.
std::unique_ptr<LPDUBase> OnCommand(LSCPRequest& request, uint16_t command) {
  switch (command) {
    case kEchoRQ: return scp::AnswerEcho(request);
    case kStoreRQ: scp::BeginStore(request); return nullptr;
    default: return nullptr;
  }
}

// The step of a complete message. Commands no service here handles get no response.
std::unique_ptr<LPDUBase> OnComplete(LSCPRequest& request, uint16_t command) {
  switch (command) {
    case kStoreRQ: return scp::CompleteStore(request);
    default: return nullptr;
  }
}

}  // namespace

void LDicomSCPNet::Dispatch(LPDUPDataTF& pdu, LSocketHandle* socket, LSCPConnection& connection) {
  LDcmAssociation* state = LDcmAssociationRegistry::Instance().Find(connection.id);
  if (!state) throw std::runtime_error("P-DATA-TF before the association was accepted");
  bool first = true;
  for (const LPDV& pdv : pdu.PDVs) {
    state->OnPdv(pdv, pdu, first);
    first = false;
    if (!state->HasCommand()) continue;
    LSCPRequest request{*this, socket, *state, connection, Notify()};
    LDIMSEBase* command = state->GetCommand();
    const uint16_t field = command ? command->GetCommandField() : 0;
    std::unique_ptr<LPDUBase> reply;
    if (connection.begunMessage != state->GetMessageId()) {
      connection.begunMessage = state->GetMessageId();
      reply = OnCommand(request, field);
    }
    if (!reply && state->IsComplete()) reply = OnComplete(request, field);
    if (reply || state->IsComplete()) state->Reset();
    if (reply) SendPDU(*reply, socket);
  }
}
