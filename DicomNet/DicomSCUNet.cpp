/*
 * Runs the requesting side of a DICOM association over one socket. The constructor connects,
 * Associate proposes the presentation contexts and takes in the answer, SendCommand and
 * SendDataSet write a request, and ReceiveResponse gathers PDUs until a whole message has come and
 * checks it against the request. Apart from the short look in WaitingAbort, incoming PDUs pass
 * through Receive, which files each under association_ or records the cause in failure_. Whether
 * association_ is set decides which PDUs are acceptable, so Release and Abort clear it before they
 * write.
 */
#include "DicomNet/DicomSCUNet.h"

#include <cerrno>
#include <stdexcept>

#include "DicomNet/DcmAETitles.h"
#include "DicomNet/DcmNetConfig.h"
#include "DicomNet/DcmPresContexts.h"
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCUApp.h"
#include "DicomNet/PDUTransport.h"
#include "SCULog.h"
#include "DicomSet/UIDs.h"
#include "SysUtils/Log.h"
#include "SysUtils/SocketHandle.h"

namespace {

// Bytes of a P-DATA-TF around one PDV value: PDU header 6, PDV length 4, context ID 1, control 1.
constexpr uint32_t kPDataOverhead = 12;
// How long what the peer sent may take to arrive, and to come whole, once a send has failed: a
// peer that aborts and closes can break the send before its abort has been read.
constexpr int32_t kWaitingPDUMs = 1000;

AnsiString AbortText(const LPDUAAbort& abort) {
  return AnsiString().Format("the peer aborted the association (source %u, reason %u)", abort.Source, abort.Reason);
}

// The message ID a response answers; false for a message that is not a response we request.
bool RespondedTo(LDIMSEBase& message, uint16_t& id) {
  if (auto* echo = dynamic_cast<LDIMSE_C_ECHO_RSP*>(&message)) {
    id = echo->MessageIDBeingRespondedTo;
  } else if (auto* store = dynamic_cast<LDIMSE_C_STORE_RSP*>(&message)) {
    id = store->MessageIDBeingRespondedTo;
  } else if (auto* find = dynamic_cast<LDIMSE_C_FIND_RSP*>(&message)) {
    id = find->MessageIDBeingRespondedTo;
  } else {
    // The ID stays untouched here, so the result must be tested before the ID is compared, as
    // ReceiveResponse does.
    return false;
  }
  return true;
}

}  // namespace

LDicomSCUNet::LDicomSCUNet(LDicomSCUApp* owner) : owner_(owner) {
  LSocketParams params;
  owner_->GetConfig()->ToSocketParams(params);
  socket_ = std::make_unique<LSocketHandle>(4321);
  scu::Log(0, "Connect < IP:" + params.address + " Port:" + AnsiString(params.port) + " >");
  try {
    socket_->Connect(params);
  } catch (const LSocketConnectError& e) {
    // The destructor does not run when a constructor throws, so no Disconnect line is logged for a
    // connection that was never made.
    socket_.reset();
    LSCUFailure failure;
    // A refused connection means the host answered but nothing accepts on that port, which calls
    // for another remedy than a host that cannot be reached.
    failure.kind = e.Error() == ECONNREFUSED ? LSCUFailure::Kind::kConnectionRefused : LSCUFailure::Kind::kNoConnection;
    failure.detail = e.what();
    throw LDicomSCUError(failure, e.what());
  } catch (...) {
    socket_.reset();
    // Other exceptions leave unchanged, without an LSCUFailure, so a caller that handles only
    // LDicomSCUError will not see them.
    throw;
  }
}

LDicomSCUNet::~LDicomSCUNet() {
  // An exception leaving a destructor would end the program, so whatever the logging or closing
  // throws is logged and dropped here.
  try {
    if (socket_)
      scu::Log(0, "Disconnect < IP:" + socket_->Params().address + " Port:" + AnsiString(socket_->Params().port) + " >");
    socket_.reset();
    association_.reset();
  } catch (const std::exception& e) {
    ::Log(2, u"LDicomSCUNet", WideString(e.what()));
  } catch (...) {
    ::Log(2, u"LDicomSCUNet::~LDicomSCUNet", u"An unknown exception error!");
  }
}

bool LDicomSCUNet::Connected() const { return socket_ && !socket_->Closed(); }

void LDicomSCUNet::Fail(LSCUFailure::Kind kind, const AnsiString& detail) {
  failure_ = LSCUFailure{};
  failure_.kind = kind;
  failure_.detail = detail;
}

bool LDicomSCUNet::Associate() {
  // Cleared first, so that the cause of an earlier attempt is not taken for the cause of this one.
  failure_ = LSCUFailure{};
  if (!Connected()) {
    scu::Log(2, scu::kConnectionLost);
    return false;
  }
  const LDcmPresContexts& proposal = *owner_->GetPresContexts();
  LPDUAssociateRQ request;
  request.ProtocolVersion = 1;
  request.CalledAETitle = owner_->GetConfig()->AETitle;
  request.CallingAETitle = owner_->GetAETitles()->CallingAETitle;
  // Added items belong to the PDU, whose destructor deletes them; nothing here may delete or reuse
  // them afterwards.
  request.AddItem(new LItemAppContext(dicom::uid::DICOMApplicationContext));
  for (size_t k = 0; k < proposal.Contexts.size(); ++k) {
    const LDcmPresContext& context = proposal.Contexts[k];
    auto* item = new LItemPreContexRQ;
    // Context IDs must be odd: index 0 gives 1, index 1 gives 3, and index 127 gives 255, the
    // largest the one-byte field can hold. The position in the proposal therefore fixes the ID,
    // and reordering the contexts changes it.
    item->PresentationContextID = static_cast<uint8_t>(2 * k + 1);
    item->AddItem(new LItemAbstractSyntax(context.AbstractSyntax));
    for (const AnsiString& syntax : context.TransferSyntaxes) item->AddItem(new LItemTransferSyntax(syntax));
    request.AddItem(item);
  }
  auto* user = new LItemUserInfo;
  // The peer is told the same configured size that Receive later enforces on P-DATA. The two must
  // stay equal, or data the peer was allowed to send would be refused.
  user->AddItem(new LItemMaxSubLength(owner_->GetConfig()->MaxPDULength));
  user->AddItem(new LItemImplClassUID(proposal.ImplementationClassUID));
  user->AddItem(new LItemImplVerName(proposal.ImplementationVersionName));
  request.AddItem(user);
  SendPDU(&request);
  return Receive() && association_;
}

// The socket is used unchecked. Associate, Release and Abort test Connected first, while
// SendCommand leaves that to its caller.
bool LDicomSCUNet::SendPDU(LPDUBase* pdu) { return dicomnet::WritePDU(*socket_, *pdu); }

bool LDicomSCUNet::SendDataSet(uint8_t contextID, LStream* data) {
  // No data set and an empty one both count as sent: nothing is written and the result is true.
  if (!data) return true;
  // Declared at this level so that a buffer placed in it lives until the fragments have been
  // written.
  std::unique_ptr<LMemoryStream> copy;
  LMemoryStream* memory = dicomnet::InMemory(*data, copy);
  const uint64_t size = memory->GetSize();
  if (size == 0) return true;
  // With a peer limit of 16384 a fragment carries at most 16372 bytes, so the whole PDU, headers
  // included, stays within the limit. For a limit of 12 or less the subtraction would give zero or
  // wrap around, so one byte is sent at a time.
  const uint32_t peerMax = association_ ? association_->PeerMaxLength() : 0;
  // A peer without a limit (0) takes the data set in one fragment, as long as a PDU can hold it.
  const uint64_t fragment = peerMax == 0 ? 0xFFFFFFFFull - kPDataOverhead
                                         : (peerMax > kPDataOverhead ? peerMax - kPDataOverhead : 1);
  return dicomnet::WriteDataFragments(*socket_, contextID, memory->Memory(), size, fragment);
}

// Reads one PDU and returns true only for an accepted association or for data added to one. True
// does not mean that a message is complete: ReceiveResponse keeps calling until it is.
bool LDicomSCUNet::Receive() {
  receiveFailure_.clear();
  // A failure of the connection itself, as opposed to bytes that arrived but make no sense.
  bool transportFailed = false;
  // Wraps a step of the read so that an exception from it is marked as a connection failure and
  // still reaches the handlers below.
  const auto transport = [&transportFailed](auto&& f) {
    try {
      f();
    } catch (...) {
      transportFailed = true;
      throw;
    }
  };
  try {
    if (!Connected()) {
      // This throw does not pass through the wrapper, so the flag is set by hand; otherwise a lost
      // connection would be recorded as kNotDicom.
      transportFailed = true;
      throw std::runtime_error(scu::kConnectionLost);
    }
    // The configured size limits data only, so before an association exists, or when it is 0,
    // kMaxAssociationPDULength applies instead.
    const uint32_t maxPData = association_ ? owner_->GetConfig()->MaxPDULength : 0;
    std::unique_ptr<LPDUBase> pdu = dicomnet::ReadPDU(*socket_, maxPData ? maxPData : kMaxAssociationPDULength, transport);
    if (!pdu) {
      Fail(LSCUFailure::Kind::kNotDicom, "no protocol unit could be read");
      return false;
    }
    switch (pdu->GetType()) {
      case kPDUAssociateAC:
        // Dropped before the check, so that an answer turned down below leaves no older
        // association in place.
        association_.reset();
        if (!static_cast<LPDUAssociateAC*>(pdu.get())->FindByType(kItemMaxLength)) {
          scu::Log(2, "Each transmission packet is not specified maximum value.");
          Fail(LSCUFailure::Kind::kNotDicom, "the association answer names no maximum length");
          return false;
        }
        association_ = std::make_unique<LDicomSCUAssociation>(pdu.release(), *owner_->GetPresContexts());
        return true;
      case kPDUAssociateRJ: {
        auto* rj = static_cast<LPDUAssociateRJ*>(pdu.get());
        // Why, in the standard's words, so that a technician can tell a wrong title from a busy peer.
        receiveFailure_.Format("the peer rejected the association: %s, %s (%s)", RejectReasonText(rj->Source, rj->Reason),
                               RejectResultText(rj->Result), RejectSourceText(rj->Source));
        scu::Log(2, AnsiString().Format("Association rejected by the peer: result %u, source %u, reason %u; ", rj->Result,
                                        rj->Source, rj->Reason) +
                        receiveFailure_);
        Fail(LSCUFailure::Kind::kRejected, receiveFailure_);
        // Set after Fail, which replaces the whole failure record and would wipe these two fields.
        failure_.rejectSource = rj->Source;
        failure_.rejectReason = rj->Reason;
        return false;
      }
      case kPDUPDataTF:
        if (!association_) {
          Fail(LSCUFailure::Kind::kNotDicom, "data came before the association");
          return false;
        }
        association_->AddPDU(*pdu);
        return true;
      case kPDUAbort: {
        auto* abort = static_cast<LPDUAAbort*>(pdu.get());
        receiveFailure_ = AbortText(*abort);
        scu::Log(2, AnsiString().Format("Association aborted by the peer: source %u, reason %u", abort->Source, abort->Reason));
        Fail(LSCUFailure::Kind::kAborted, receiveFailure_);
        // With the association gone, ReceiveResponse does not answer the peer's abort with one of
        // its own.
        association_.reset();
        return false;
      }
      default:
        Fail(LSCUFailure::Kind::kNotDicom, AnsiString().Format("unexpected protocol unit 0x%02X", pdu->GetType()));
        return false;
    }
  } catch (const std::exception& e) {
    receiveFailure_ = e.what();
    // A timeout also passes through the transport wrapper, so it has to be tested before
    // transportFailed, or a silent peer would be reported as a closed connection.
    if (dynamic_cast<const LSocketTimeOut*>(&e))
      Fail(LSCUFailure::Kind::kNoAnswer, e.what());
    else
      Fail(transportFailed ? LSCUFailure::Kind::kClosed : LSCUFailure::Kind::kNotDicom, e.what());
    ::LogException(e, "DicomNet/DicomSCUNet", __LINE__);
  } catch (...) {
    ::Log(2, u"LDicomSCUApp::Receive", u"An unknown exception error!");
  }
  return false;
}

// Looks for the reason behind a failed send and returns an empty text if no abort is found. The
// wait for the first bytes and the read each get 1000 ms, so it can take about two seconds. A PDU
// of another type is read and lost, so it suits only an association that is already failing.
AnsiString LDicomSCUNet::WaitingAbort() {
  if (!socket_ || !socket_->HasData(kWaitingPDUMs)) return {};
  AnsiString text;
  socket_->SetReceiveDeadline(kWaitingPDUMs);
  try {
    std::unique_ptr<LPDUBase> pdu = dicomnet::ReadPDU(*socket_, owner_->GetConfig()->MaxPDULength);
    if (pdu && pdu->GetType() == kPDUAbort) {
      text = AbortText(static_cast<LPDUAAbort&>(*pdu));
      scu::Log(2, "Association aborted by the peer while data went out; " + text);
    }
  } catch (const std::exception&) {
    // Nothing whole was waiting: the failure of the send stands.
  }
  // Reached after a failed read too, because the handler above swallows the exception; the short
  // deadline must not cut off later receives.
  socket_->SetReceiveDeadline(-1);
  return text;
}

void LDicomSCUNet::Release() {
  if (!Connected()) {
    scu::Log(2, scu::kConnectionLost);
    return;
  }
  if (!association_) return;
  // Cleared before the request goes out, so data still arriving is refused by Receive and not
  // added to an association that is ending. The result of Receive is ignored, as the association
  // is over whatever the peer answers.
  association_.reset();
  LPDUAReleaseRQ release;
  SendPDU(&release);
  Receive();
}

void LDicomSCUNet::Abort() {
  if (!Connected()) {
    scu::Log(2, scu::kConnectionLost);
    return;
  }
  // Cleared before the send, so the state is right even if writing fails. No answer is awaited,
  // since DICOM does not confirm an abort, and failure_ is left alone for the caller to read.
  association_.reset();
  try {
    LPDUAAbort abort(0, 0);
    SendPDU(&abort);
  } catch (const std::exception& e) {
    // The peer may be gone already: the association is over either way.
    ::LogException(e, "DicomNet/DicomSCUNet", __LINE__);
  }
}

bool LDicomSCUNet::Ready() {
  if (!Connected()) {
    scu::Log(2, scu::kConnectionLost);
    return false;
  }
  if (!association_) {
    scu::Log(2, scu::kNoAssociation);
    return false;
  }
  return true;
}

void LDicomSCUNet::SendCommand(uint8_t contextID, LDIMSEBase& message) {
  LPDUPDataTF pdu;
  pdu.PresentationContextID = contextID;
  // SetMessage marks the PDU as a command and as the last fragment, so the whole command travels
  // in one PDU.
  pdu.SetMessage(&message);
  try {
    SendPDU(&pdu);
  } catch (...) {
    // The PDU's destructor deletes its Message, so without this the caller's object would be
    // destroyed while the exception unwinds.
    pdu.Message = nullptr;
    throw;
  }
  // The message belongs to the caller.
  pdu.Message = nullptr;
}

void LDicomSCUNet::Refuse(const AnsiString& text) {
  scu::Log(2, "Connection refused, the server does not support the syntax:" + text);
  Abort();
}

// Needs an association on entry, because association_ is used before any test; Ready makes that
// check.
LDIMSEBase* LDicomSCUNet::ReceiveResponse(uint8_t contextID, uint16_t commandField) {
  association_->Reset();
  while (!association_->IsComplete()) {
    // A response may span several PDUs, one per round. The association is tested again each time
    // because Receive can drop it.
    if (!Receive() || !association_) {
      scu::Log(2, "Packet receiving incomplete!");
      // A peer whose answer never came would keep a release waiting as long again: the association
      // is aborted instead.
      if (association_) Abort();
      return nullptr;
    }
  }
  LDIMSEBase* command = association_->GetCommand();
  uint16_t respondedTo = 0;
  AnsiString mismatch;
  // The command type is checked first, since only a known response yields an ID to compare. A
  // C-STORE response arriving for a C-ECHO gives "expected command 0x8030, received 0x8001"; a
  // missing command is shown as 0x0000.
  if (!command || command->GetCommandField() != commandField || !RespondedTo(*command, respondedTo))
    mismatch.Format("expected command 0x%04X, received 0x%04X", commandField, command ? command->GetCommandField() : 0);
  else if (respondedTo != kMessageID)
    mismatch.Format("it answers message %u, not %u", respondedTo, kMessageID);
  else if (association_->GetCommandContextID() != contextID)
    mismatch.Format("it arrived on presentation context %u, not %u", association_->GetCommandContextID(), contextID);
  if (mismatch.empty()) return command;
  // Recorded before Abort, which does not change failure_, so the caller still learns why the
  // association ended.
  Fail(LSCUFailure::Kind::kNotDicom, "the response does not match the request, " + mismatch);
  // A peer that answers something else than what was asked cannot be trusted with the rest.
  scu::Log(2, "The response does not match the request, " + mismatch + "; the association is aborted.");
  Abort();
  return nullptr;
}
