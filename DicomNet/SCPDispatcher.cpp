// Routes each message of an association to its service: at command time for the services that
// act on the command alone (or must prepare for the data set), and when the message is complete.
#include <initializer_list>
#include <stdexcept>

#include "DicomNet/AfterAnswer.h"
#include "DicomNet/DIMSEBase.h"
#include "DicomNet/DcmAssociationRegistry.h"
#include "SysUtils/Log.h"
#include "WireText.h"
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
constexpr uint16_t kGetRQ = 0x0010;
constexpr uint16_t kFindRQ = 0x0020;
constexpr uint16_t kMoveRQ = 0x0021;
constexpr uint16_t kEventReportRQ = 0x0100;
constexpr uint16_t kNGetRQ = 0x0110;
constexpr uint16_t kNSetRQ = 0x0120;
constexpr uint16_t kNActionRQ = 0x0130;
constexpr uint16_t kNCreateRQ = 0x0140;
constexpr uint16_t kNDeleteRQ = 0x0150;
constexpr uint16_t kCancelRQ = 0x0FFF;

using Handler = std::unique_ptr<LPDUBase> (*)(LSCPRequest&);

// The first handler of the chain that takes the request answers it.
std::unique_ptr<LPDUBase> FirstTaker(LSCPRequest& request, std::initializer_list<Handler> chain) {
  for (Handler handler : chain)
    if (std::unique_ptr<LPDUBase> reply = handler(request)) return reply;
  return nullptr;
}

// The SOP classes a meta SOP class negotiates together: requests for any of them travel on the
// meta class's context.
bool IsPartOfMetaClass(const AnsiString& meta, const AnsiString& named) {
  static const struct {
    const char* meta;
    std::initializer_list<const char*> members;
  } kMetaClasses[] = {
      // Basic Grayscale and Basic Color Print Management.
      {"1.2.840.10008.5.1.1.9", {"1.2.840.10008.5.1.1.1", "1.2.840.10008.5.1.1.2", "1.2.840.10008.5.1.1.4", "1.2.840.10008.5.1.1.16"}},
      {"1.2.840.10008.5.1.1.18", {"1.2.840.10008.5.1.1.1", "1.2.840.10008.5.1.1.2", "1.2.840.10008.5.1.1.4.1", "1.2.840.10008.5.1.1.16"}},
      // General Purpose Worklist Management.
      {"1.2.840.10008.5.1.4.32", {"1.2.840.10008.5.1.4.32.1", "1.2.840.10008.5.1.4.32.2", "1.2.840.10008.5.1.4.32.3"}},
  };
  for (const auto& entry : kMetaClasses)
    if (meta == entry.meta)
      for (const char* member : entry.members)
        if (named == member) return true;
  return false;
}

// A C-STORE or N-service request must name the SOP class its presentation context was accepted
// for: otherwise an object of a class the configuration does not accept could come in on any
// accepted context (Verification, say).
bool NamesAnotherClass(LDcmAssociation& state, LDIMSEBase& command) {
  switch (command.GetCommandField()) {
    case kStoreRQ:
    case kEventReportRQ:
    case kNGetRQ:
    case kNSetRQ:
    case kNActionRQ:
    case kNCreateRQ:
    case kNDeleteRQ: break;
    default: return false;
  }
  const AnsiString named = command.GetSOPClassUID();
  const AnsiString accepted = state.GetContextAbstractSyntax();
  if (named == accepted || IsPartOfMetaClass(accepted, named)) return false;
  Log(2, u"SCPNet", WideString(("Request refused: it names SOP class " + dicomnet::EscapeForLog(named) +
                                " on the context of " + accepted).c_str()));
  return true;
}

// The command-time step; a reply ends the message.
std::unique_ptr<LPDUBase> OnCommand(LSCPRequest& request, uint16_t command) {
  switch (command) {
    case kEchoRQ: return scp::AnswerEcho(request);
    case kStoreRQ: scp::BeginStore(request); return nullptr;
    case kNGetRQ: return scp::AnswerPrinterGet(request);
    case kNActionRQ: return scp::AnswerFilmBoxAction(request);
    case kNDeleteRQ: return scp::AnswerFilmDelete(request);
    case kNSetRQ: scp::BeginImageBoxSet(request); return nullptr;
    case kCancelRQ:
      // A cancel that finds nothing pending (the operation it names has ended) has nothing to do.
      Log(1, u"SCPNet", u"C-CANCEL-RQ with no operation pending ignored");
      return nullptr;
    default: return nullptr;
  }
}

// The step of a complete message. A request no service takes is answered "no such SOP class".
std::unique_ptr<LPDUBase> OnComplete(LSCPRequest& request, uint16_t command) {
  std::unique_ptr<LPDUBase> reply;
  switch (command) {
    case kStoreRQ: reply = scp::CompleteStore(request); break;
    case kFindRQ: reply = scp::AnswerFind(request); break;
    case kMoveRQ: reply = scp::AnswerMove(request); break;
    case kGetRQ: reply = scp::AnswerGet(request); break;
    case kEventReportRQ: reply = scp::AnswerEventReport(request); break;
    case kNSetRQ: reply = FirstTaker(request, {scp::CompleteImageBoxSet, scp::AnswerMPPSSet, scp::AnswerGPPPSSet}); break;
    case kNActionRQ: reply = FirstTaker(request, {scp::AnswerStorageCommit, scp::AnswerGPSPSAction}); break;
    case kNCreateRQ:
      reply = FirstTaker(request, {scp::AnswerFilmSessionCreate, scp::AnswerFilmBoxCreate, scp::AnswerMPPSCreate, scp::AnswerGPPPSCreate,
                                   scp::AnswerInstanceAvailability});
      break;
    default: break;
  }
  return reply ? std::move(reply) : scp::AnswerUnserved(request);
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
    // What the application asks to do after the answer runs when this iteration ends: after the
    // reply below was sent, or when sending it failed.
    dicomnet::AfterAnswerScope afterAnswer;
    LSCPRequest request{*this, socket, *state, connection, Notify()};
    LDIMSEBase* command = state->GetCommand();
    // A command of no known kind has no response to build: the association cannot go on.
    if (!command) throw std::runtime_error("Unknown DIMSE command");
    const uint16_t field = command->GetCommandField();
    std::unique_ptr<LPDUBase> reply;
    if (connection.begunMessage != state->GetMessageId()) {
      connection.begunMessage = state->GetMessageId();
      connection.wrongClass = NamesAnotherClass(*state, *command);
      if (connection.wrongClass)
        state->DiscardData();
      else
        reply = OnCommand(request, field);
    }
    if (!reply && state->IsComplete()) reply = connection.wrongClass ? scp::AnswerUnserved(request) : OnComplete(request, field);
    if (reply || state->IsComplete()) state->Reset();
    if (reply) SendPDU(*reply, socket);
  }
}
