// What the SCP's service handlers share: the connection's bookkeeping and the request they serve.
// One file per service (EchoScp.cpp, StoreScp.cpp, ...); the dispatcher (SCPDispatcher.cpp)
// routes each message to them.
#pragma once

#include <cstdint>
#include <memory>

#include "DicomNet/DIMSEBase.h"
#include "DicomNet/DcmAssociation.h"
#include "DicomNet/DicomSCPNet.h"
#include "DicomNet/PDUs.h"
#include "DicomSet/DIMSESetHandle.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/SocketHandle.h"
#include "SysUtils/Strings.h"

class LDicomSCPNotifyEvent;

// One open connection of the SCP.
struct LSCPConnection {
  uint64_t id = 0;
  AnsiString address;
  int port = 0;      // the port the SCP listens on, as the application is told
  int peerPort = 0;  // the peer's own port, for the log
  bool associated = false;
  // Counted among the connections of its address that wait for their association.
  bool waitingForAssociation = false;
  // The message whose command-time step has run.
  uint64_t begunMessage = 0;
  // Status a C-STORE (or image box N-SET) gets when it was refused at command time (0: not
  // refused).
  uint16_t storeRefusal = 0;
  // The message in progress names another SOP class than its context's: it is answered 0x0122
  // and its data dropped.
  bool wrongClass = false;
};

// The peer as every line about its connection names it, so that the lines can be matched.
inline AnsiString PeerInLog(const LSCPConnection& connection) {
  return " < IP:" + connection.address + " Port:" + AnsiString(connection.peerPort) + " >";
}

// The message being served.
struct LSCPRequest {
  LDicomSCPNet& engine;
  LSocketHandle* socket;
  LDcmAssociation& association;
  LSCPConnection& connection;
  // Null when the application set none.
  LDicomSCPNotifyEvent* notify;
};

namespace scp {

// A P-DATA-TF carrying message on the presentation context of the request's command.
std::unique_ptr<LPDUPDataTF> Reply(LSCPRequest& request, LDIMSEBase* message);

// Statuses the services answer with.
inline constexpr uint16_t kStatusSuccess = 0x0000;
inline constexpr uint16_t kStatusPending = 0xFF00;
inline constexpr uint16_t kStatusRefused = 0xA900;
// An N-service's refusal (a C-service's 0xA900 means nothing to a peer of an N-service).
inline constexpr uint16_t kStatusProcessingFailure = 0x0110;
inline constexpr uint16_t kStatusNoSuchSOPClass = 0x0122;
inline constexpr uint16_t kStatusInvalidInstance = 0x0117;
inline constexpr uint16_t kStatusCancel = 0xFE00;
// Data Set Type of a message that a data set follows.
inline constexpr uint16_t kDataSetFollows = 0x0102;

// The data set of a complete message, read in place over its bytes.
struct LReceivedSet {
  LMemoryStream bytes{8192};
  std::unique_ptr<dicom::DIMSESetHandle> set;
};

// Collects the message's data set and reads it in the transfer syntax of its context (written to
// the log at level 2). An undecodable set throws, which ends the association.
std::unique_ptr<LReceivedSet> ReceiveDataSet(LSCPRequest& request);
// Sends message (taken) on the request's context before the handler's final reply.
void SendMessage(LSCPRequest& request, LDIMSEBase* message);
// Sends set on the request's context in the context's transfer syntax, in fragments that fit the
// peer's maximum PDU length.
void SendSet(LSCPRequest& request, dicom::DIMSESetHandle& set);
// The same as the handler's reply: every fragment but the last is sent, the last is returned.
std::unique_ptr<LPDUBase> ReplySet(LSCPRequest& request, dicom::DIMSESetHandle& set);
// Writes the Part 10 header of an object received on the request's context into stream.
void WriteFileHeader(LSCPRequest& request, const AnsiString& sopClass, const AnsiString& sopInstance, LStream* stream);
// Whether the peer has asked, by a C-CANCEL-RQ already received, to end the pending operation of
// the request (with the given message ID). Reads what the peer sent meanwhile without waiting; any
// other message there breaks the protocol and throws (the association ends).
bool CancelRequested(LSCPRequest& request, uint16_t messageID);
// Whether the PDU is a C-CANCEL-RQ for messageID; throws for anything else than a cancel (a
// cancel of another message is logged and ignored).
bool IsCancelOf(LPDUBase& pdu, uint16_t messageID);
// The peer record handed to the application.
LSocketParams* Peer(LSCPRequest& request);

// The sub-operations of a C-MOVE or C-GET so far.
struct LSubOperations {
  uint32_t total = 0;
  uint32_t completed = 0;
  uint32_t failed = 0;
  uint32_t warning = 0;

  // Success when none failed nor warned, 0xA702 when all failed, 0xB000 when some failed or had
  // warnings.
  uint16_t FinalStatus() const {
    if (failed == 0) return warning == 0 ? kStatusSuccess : 0xB000;
    return completed + warning == 0 ? 0xA702 : 0xB000;
  }
  // Fills the counts of a C-MOVE-RSP or C-GET-RSP (16-bit fields: larger counts are capped).
  template <class Response>
  void Fill(Response& response) const {
    const uint32_t remaining = total - completed - failed - warning;
    response.NumberOfRemainingSubOperations = Cap(remaining);
    response.NumberOfCompletedSubOperations = Cap(completed);
    response.NumberOfFailedSubOperations = Cap(failed);
    response.NumberOfWarningSubOperations = Cap(warning);
  }
  static uint16_t Cap(uint32_t n) { return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n); }
};

// C-ECHO: answered when the command arrives.
std::unique_ptr<LPDUBase> AnswerEcho(LSCPRequest& request);

// C-STORE: the application is asked for a stream when the command arrives, and told when the data
// set is complete.
void BeginStore(LSCPRequest& request);
std::unique_ptr<LPDUBase> CompleteStore(LSCPRequest& request);

// C-FIND of any information model; the general-purpose worklist goes to its own notification.
std::unique_ptr<LPDUBase> AnswerFind(LSCPRequest& request);
// C-MOVE: the application moves each indexed object to the destination itself.
std::unique_ptr<LPDUBase> AnswerMove(LSCPRequest& request);
// C-GET: each indexed object goes back to the peer as a C-STORE sub-operation.
std::unique_ptr<LPDUBase> AnswerGet(LSCPRequest& request);

// Normalized services. Command-time handlers return null for a SOP class not their own; the
// complete-message handlers as well, so the next of the same command may take it.
std::unique_ptr<LPDUBase> AnswerPrinterGet(LSCPRequest& request);
std::unique_ptr<LPDUBase> AnswerFilmBoxAction(LSCPRequest& request);
std::unique_ptr<LPDUBase> AnswerFilmDelete(LSCPRequest& request);
void BeginImageBoxSet(LSCPRequest& request);
std::unique_ptr<LPDUBase> CompleteImageBoxSet(LSCPRequest& request);
std::unique_ptr<LPDUBase> AnswerFilmSessionCreate(LSCPRequest& request);
std::unique_ptr<LPDUBase> AnswerFilmBoxCreate(LSCPRequest& request);
std::unique_ptr<LPDUBase> AnswerStorageCommit(LSCPRequest& request);
std::unique_ptr<LPDUBase> AnswerEventReport(LSCPRequest& request);
std::unique_ptr<LPDUBase> AnswerMPPSCreate(LSCPRequest& request);
std::unique_ptr<LPDUBase> AnswerMPPSSet(LSCPRequest& request);
std::unique_ptr<LPDUBase> AnswerGPPPSCreate(LSCPRequest& request);
std::unique_ptr<LPDUBase> AnswerGPPPSSet(LSCPRequest& request);
std::unique_ptr<LPDUBase> AnswerGPSPSAction(LSCPRequest& request);
std::unique_ptr<LPDUBase> AnswerInstanceAvailability(LSCPRequest& request);

// The answer to a request that no handler took: its response with status 0x0122 (no such SOP
// class); null for a command that has no response (a response, a cancel).
std::unique_ptr<LPDUBase> AnswerUnserved(LSCPRequest& request);

}  // namespace scp
