#include "DicomNet/DicomSCPNet.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "DicomNet/AfterAnswer.h"
#include "DicomNet/DIMSEBase.h"
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DcmAssociationRegistry.h"
#include "DicomNet/DicomSCPApp.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "DicomNet/NotifiedConnection.h"
#include "DicomNet/PDUTransport.h"
#include "DicomSet/UIDs.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/QuoteStream.h"
#include "WireText.h"
#include "services/SCPService.h"

namespace {

// Abort reasons (source 2, the service provider).
constexpr uint8_t kAbortNotSpecified = 0;
constexpr uint8_t kAbortUnexpectedPDU = 2;
constexpr uint8_t kAbortInvalidParameter = 6;
// How long an abort may take to go out to a peer that may no longer read.
constexpr int32_t kAbortSendTimeout = 2000;

void LogSCP(int32_t level, const AnsiString& text) { Log(level, u"SCPNet", WideString(text.c_str())); }

// A failure of the connection itself (reset, closed, nothing received in time), as opposed to
// bytes that arrived but make no sense.
class TransportError : public std::runtime_error {
 public:
  TransportError(const char* text, bool timedOut) : std::runtime_error(text), timedOut_(timedOut) {}
  bool TimedOut() const { return timedOut_; }

 private:
  bool timedOut_;
};

template <class F>
void Transport(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    throw TransportError(e.what(), std::string(e.what()).find("time limit expired") != std::string::npos);
  }
}

}  // namespace

LDicomSCPNet::LDicomSCPNet(LDicomSCPApp* owner) : owner_(owner) {}

LDicomSCPNet::~LDicomSCPNet() = default;

std::shared_ptr<LSCPConnection> LDicomSCPNet::Connection(LSocketHandle* socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(socket);
  return it == connections_.end() ? nullptr : it->second;
}

int32_t LDicomSCPNet::PDUDeadline() {
  const LDcmNetConfig* config = owner_->GetConfig();
  return static_cast<int32_t>(config && config->TimeOut ? config->TimeOut : 60000);
}

uint32_t LDicomSCPNet::MaxPDataLength() {
  const LDcmNetConfig* config = owner_->GetConfig();
  return config && config->MaxPDULength ? config->MaxPDULength : 16384;
}

void LDicomSCPNet::OnConnect(LSocketHandle* socket) {
  auto connection = std::make_shared<LSCPConnection>();
  connection->id = LDcmAssociationRegistry::NewConnectionId();
  connection->address = socket->Params().address;
  connection->port = socket->Params().port;
  connection->peerPort = socket->PeerPort();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Accepted just before the service stopped: CloseAll has passed and would not end it.
    if (closing_) {
      socket->Close();
      return;
    }
    connections_[socket] = connection;
  }
  if (const LDcmNetConfig* config = owner_->GetConfig()) {
    // Until the association is accepted the peer has the set-up time only, counted from now: a
    // peer that trickles its request byte by byte does not hold the connection longer.
    const uint32_t idle = config->TimeOut ? config->TimeOut : 60000;
    const uint32_t setup = config->ArtimTimeOut ? std::min(config->ArtimTimeOut, idle) : idle;
    socket->Params().recvTimeout = static_cast<int32_t>(setup);
    socket->Params().sendTimeout = static_cast<int32_t>(idle);
    socket->SetReceiveDeadline(static_cast<int32_t>(setup));
  }
  if (LDicomSCPNotifyEvent* notify = Notify()) {
    const dicomnet::NotifiedConnectionScope notified(connection->id);
    notify->OnDicomConnectSCP(connection->address, connection->port);
  }
  LogSCP(0, "Connect" + PeerInLog(*connection));
  const auto access = owner_->AccessListSnapshot();
  if (access->IsEnabled() && !access->ContainsIPAddress(connection->address)) {
    LogSCP(1, "Unlawful user");
    Close(socket);
    return;
  }
  if (!AdmitUnassociated(*connection)) {
    LogSCP(1, "Too many connections waiting for their association" + PeerInLog(*connection));
    Close(socket);
  }
}

bool LDicomSCPNet::AdmitUnassociated(LSCPConnection& connection) {
  const LDcmNetConfig* config = owner_->GetConfig();
  const uint32_t cap = config && config->MaxUnassociatedPerAddress ? config->MaxUnassociatedPerAddress : 64;
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t& waiting = unassociated_[connection.address];
  if (waiting >= cap) return false;
  ++waiting;
  connection.waitingForAssociation = true;
  return true;
}

void LDicomSCPNet::LeaveUnassociated(LSCPConnection& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!connection.waitingForAssociation) return;
  connection.waitingForAssociation = false;
  auto it = unassociated_.find(connection.address);
  if (it != unassociated_.end() && --it->second == 0) unassociated_.erase(it);
}

void LDicomSCPNet::OnReceive(LSocketHandle* socket) {
  std::shared_ptr<LSCPConnection> connection = Connection(socket);
  if (!connection) {
    Close(socket);
    return;
  }
  try {
    // Once associated, each PDU must arrive whole within the time-out, however its bytes come: a
    // time-out per read alone lets a peer that sends a byte now and then hold the connection (and
    // its place on the server) forever. Before the association the set-up deadline holds.
    if (connection->associated) socket->SetReceiveDeadline(PDUDeadline());
    std::unique_ptr<LPDUBase> pdu = ReadPDU(socket, connection->associated ? MaxPDataLength() : 0);
    // The services may read the peer's answers while they run (C-GET): they get the read time-out.
    if (connection->associated) socket->SetReceiveDeadline(-1);
    switch (pdu->GetType()) {
      case kPDUAssociateRQ: {
        std::unique_ptr<LPDUBase> reply = Associate(*pdu, socket);
        const bool accepted = reply->GetType() == kPDUAssociateAC;
        // The peer may open its next connection as soon as it reads the answer: this one
        // stops counting against its address before the answer leaves.
        if (accepted) LeaveUnassociated(*connection);
        if (!SendPDU(*reply, socket) || !accepted) {
          Close(socket);
          return;
        }
        connection->associated = true;
        socket->SetReceiveDeadline(-1);
        if (const LDcmNetConfig* config = owner_->GetConfig())
          socket->Params().recvTimeout = static_cast<int32_t>(config->TimeOut ? config->TimeOut : 60000);
        return;
      }
      case kPDUPDataTF:
        if (!connection->associated) {
          AbortAndClose(socket, kAbortUnexpectedPDU);
          return;
        }
        {
          const dicomnet::NotifiedConnectionScope notified(connection->id);
          Dispatch(static_cast<LPDUPDataTF&>(*pdu), socket, *connection);
        }
        return;
      case kPDUReleaseRQ: {
        // What the application leaves until after the answer runs once the release is answered.
        dicomnet::AfterAnswerScope afterAnswer;
        bool refused = false;
        if (LDicomSCPNotifyEvent* notify = Notify()) {
          const dicomnet::NotifiedConnectionScope notified(connection->id, true);
          notify->OnDicomDisconnectSCP(connection->address, connection->port, "", 10, 10);
          refused = notified.ReleaseRefused();
        }
        if (refused) {
          // The application could not keep what the association sent: an answered release would
          // tell the device it may forget it, an abort has it sent again.
          LogSCP(1, "The release is refused, the association is aborted" + PeerInLog(*connection));
          AbortAndClose(socket, kAbortNotSpecified);
          return;
        }
        LPDUAReleaseRP reply;
        SendPDU(reply, socket);
        Close(socket);
        return;
      }
      case kPDUAbort:
        LogPeerAbort(*connection);
        Close(socket);
        return;
      default:
        // An association answer or release answer is never expected by an acceptor.
        AbortAndClose(socket, kAbortUnexpectedPDU);
        return;
    }
  } catch (const TransportError& e) {
    LogSCP(1, AnsiString("Connection ended: ") + e.what() + PeerInLog(*connection));
    // A silent peer may still read: it is told why the association ends.
    if (e.TimedOut())
      AbortAndClose(socket, kAbortNotSpecified);
    else
      Close(socket);
  } catch (const std::exception& e) {
    LogSCP(2, AnsiString("Association aborted: ") + e.what() + PeerInLog(*connection));
    AbortAndClose(socket, connection->associated ? kAbortInvalidParameter : kAbortNotSpecified);
  } catch (...) {
    Log(2, u"LDicomSCPNet::OnReceive", u"An unknown exception error!");
    AbortAndClose(socket, kAbortNotSpecified);
  }
}

void LDicomSCPNet::OnDisconnect(LSocketHandle* socket) {
  std::shared_ptr<LSCPConnection> connection = Connection(socket);
  if (!connection) return;
  AnsiString callingAETitle;
  int commands = 0, items = 0;
  auto& registry = LDcmAssociationRegistry::Instance();
  if (LDcmAssociation* state = registry.Find(connection->id)) {
    callingAETitle = state->GetCallingAETitle();
    commands = static_cast<int>(state->GetCommandCount());
    items = static_cast<int>(state->GetItemCount());
  }
  registry.Remove(connection->id);
  LeaveUnassociated(*connection);
  try {
    if (LDicomSCPNotifyEvent* notify = Notify()) {
      const dicomnet::NotifiedConnectionScope notified(connection->id);
      notify->OnDicomDisconnectSCP(connection->address, connection->port, callingAETitle, commands, items);
    }
  } LOG_CATCH_ALL(u"LDicomSCPNet::OnDisconnect")
  LogSCP(0, "Disconnect" + PeerInLog(*connection));
  // The last touch of the engine: once the set is empty, CloseAll may return and the owner may
  // delete the engine.
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(socket);
  if (connections_.empty()) drained_.notify_all();
}

void LDicomSCPNet::LogPeerAbort(const LSCPConnection& connection) {
  AnsiString text = "The peer aborted the association" + PeerInLog(connection);
  LDcmAssociation* state = LDcmAssociationRegistry::Instance().Find(connection.id);
  LDIMSEBase* command = state && state->HasCommand() && !state->IsComplete() ? state->GetCommand() : nullptr;
  if (command) {
    // The half-received object is dropped with the association; the log says which one it was.
    text += AnsiString().Format(", command 0x%04X of ", static_cast<unsigned>(command->GetCommandField()));
    text += dicomnet::EscapeForLog(command->GetSOPClassUID());
    if (command->GetCommandField() == 0x0001)
      text += " instance " + dicomnet::EscapeForLog(static_cast<LDIMSE_C_STORE_RQ*>(command)->AffectedSOPInstanceUID);
    text += AnsiString().Format(" dropped after %llu bytes of its data set", static_cast<unsigned long long>(state->DataSetSize()));
  }
  LogSCP(1, text);
}

std::unique_ptr<LPDUBase> LDicomSCPNet::ReadPDU(LSocketHandle* socket, uint32_t maxPDataLength) {
  return dicomnet::ReadPDU(*socket, maxPDataLength, [](auto&& f) { Transport(f); });
}

std::unique_ptr<LPDUBase> LDicomSCPNet::Associate(LPDUBase& pdu, LSocketHandle* socket) {
  if (pdu.GetType() != kPDUAssociateRQ) return nullptr;
  auto& request = static_cast<LPDUAssociateRQ&>(pdu);
  const LDcmNetConfig* config = owner_->GetConfig();
  const LDcmPresContexts* contexts = owner_->GetPresContexts();
  // The peer as the connect line names it, by address and port, and the titles it gave.
  const AnsiString peer = " < IP:" + socket->Params().address + " Port:" + AnsiString(socket->PeerPort()) +
                          " Calling:" + dicomnet::EscapeForLog(request.CallingAETitle);
  auto reject = [&](uint8_t source, uint8_t reason, const char* why) {
    LogSCP(1, AnsiString(why) + peer + " Called:" + dicomnet::EscapeForLog(request.CalledAETitle) + " >");
    auto rj = std::make_unique<LPDUAssociateRJ>();
    rj->Result = 1;
    rj->Source = source;
    rj->Reason = reason;
    return rj;
  };
  const auto access = owner_->AccessListSnapshot();
  if (access->IsEnabled() && !access->ContainsAETitle(request.CallingAETitle)) return reject(1, 3, "Unlawful user");
  if (config && request.CalledAETitle != config->AETitle) {
    if (config->CheckCalledAETitle) return reject(1, 7, "Called AE title not recognized");
    LogSCP(1, "Called AE title " + dicomnet::EscapeForLog(request.CalledAETitle) + " is not " + config->AETitle + ", accepted" +
                  peer + " >");
  }
  auto* appContext = static_cast<LItemAppContext*>(request.FindByType(kItemAppContext));
  if (!appContext || appContext->UID != dicom::uid::DICOMApplicationContext) return reject(1, 2, "Application context name not supported");
  if (!contexts) return reject(2, 1, "No presentation contexts configured");

  auto ac = std::make_unique<LPDUAssociateAC>();
  ac->ProtocolVersion = request.ProtocolVersion;
  ac->CalledAETitle = request.CalledAETitle;
  ac->CallingAETitle = request.CallingAETitle;
  ac->AddItem(CloneItem(appContext));
  for (LItemBase* item : request.Items)
    if (item->GetType() == kItemPreContextRQ) ac->AddItem(new LItemPreContexAC(static_cast<LItemPreContexRQ*>(item), *contexts));
  auto* user = new LItemUserInfo;
  user->AddItem(new LItemMaxSubLength(MaxPDataLength()));
  user->AddItem(new LItemImplClassUID(contexts->ImplementationClassUID));
  user->AddItem(new LItemImplVerName(contexts->ImplementationVersionName));
  // A peer that takes objects back on this association (C-GET) proposes the SCP role for their
  // classes: the roles are granted for every class this side accepts.
  if (auto* proposed = static_cast<LItemUserInfo*>(request.FindByType(kItemUserInfo)))
    for (int i = 0; i < proposed->SubItems.Count(); ++i)
      if (proposed->GetItem(i)->GetType() == kItemRoleSelection) {
        auto* role = static_cast<LItemSCPSCURoleSel*>(proposed->GetItem(i));
        uint8_t scuRole = 0, scpRole = 0;
        if (contexts->FindAbstractSyntax(role->SOPClassUID, scuRole, scpRole) >= 0) user->AddItem(new LItemSCPSCURoleSel(*role));
      }
  ac->AddItem(user);

  auto* peerMax = static_cast<LItemMaxSubLength*>(request.FindByType(kItemMaxLength));
  std::shared_ptr<LSCPConnection> connection = Connection(socket);
  const uint32_t peerMaxLength = dicomnet::UsablePeerMaxLength(peerMax ? peerMax->MaxLength : 0, "SCU " + socket->Params().address);
  if (!connection || !LDcmAssociationRegistry::Instance().Register(connection->id, *ac, peerMaxLength))
    return reject(2, 1, "Association state could not be made");
  return ac;
}

bool LDicomSCPNet::SendPDU(LPDUBase& pdu, LSocketHandle* socket) {
  return dicomnet::WritePDU(*socket, pdu, [](auto&& f) { Transport(f); });
}

bool LDicomSCPNet::SendDataSet(uint8_t contextID, uint32_t maxLength, LStream* data, LSocketHandle* socket) {
  if (!data) return false;
  std::unique_ptr<LMemoryStream> copy;
  LMemoryStream* memory = dicomnet::InMemory(*data, copy);
  // A peer that sets no limit gets fragments of a common size.
  const uint64_t fragment = maxLength > 12 ? maxLength - 12 : 16384;
  return dicomnet::WriteDataFragments(*socket, contextID, memory->Memory(), memory->GetSize(), fragment,
                                      [](auto&& f) { Transport(f); });
}

bool LDicomSCPNet::Receive(LSocketHandle* socket) {
  try {
    std::unique_ptr<LPDUBase> pdu = ReadPDU(socket, MaxPDataLength());
    if (pdu->GetType() != kPDUPDataTF) return false;
    auto& data = static_cast<LPDUPDataTF&>(*pdu);
    if (data.IsCommand()) {
      LDIMSEBase* message = data.GetMessage();
      if (!message) return false;
      if (message->GetCommandField() == 0x8001) {
        const uint16_t status = static_cast<LDIMSE_C_STORE_RSP*>(message)->Status;
        if (status != 0) LogSCP(2, AnsiString().Format("Server-side error, error status codes:0x%04X", static_cast<unsigned>(status)));
      }
      return !message->HasNoDataSet();
    }
    return !data.IsLastFragment();
  } LOG_CATCH_ALL(u"LDicomSCPNet::Receive")
  return false;
}

void LDicomSCPNet::Close(LSocketHandle* socket) {
  // Under the lock, so that CloseAll never shuts down a descriptor while it is being closed.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(socket);
  if (it != connections_.end()) it->second->associated = false;
  socket->Close();
}

void LDicomSCPNet::AbortAndClose(LSocketHandle* socket, uint8_t reason) {
  try {
    socket->Params().sendTimeout = kAbortSendTimeout;
    LPDUAAbort abort(2, reason);
    SendPDU(abort, socket);
  } catch (const std::exception&) {
    // The peer is gone already: closing is all that is left.
  }
  Close(socket);
}

bool LDicomSCPNet::CloseAll(int waitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  closing_ = true;
  for (auto& [socket, connection] : connections_)
    if (!socket->Closed()) socket->Shutdown();
  return drained_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return connections_.empty(); });
}

int LDicomSCPNet::OpenConnections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(connections_.size());
}
