// What the service handlers share: reading the data set of a message, sending messages and data
// sets back on the request's context, and the header of objects received into the application's
// streams.
#include "SCPService.h"

#include <stdexcept>

#include "DicomNet/DIMSEMessages.h"
#include "DicomSet/FileMetaInfo.h"
#include "SysUtils/Log.h"
#include "SysUtils/QuoteStream.h"

namespace scp {

// The bytes must be collected before the handle is built, because the handle reads them in place.
// Both live in one heap object, so moving the returned pointer does not move the bytes under the
// handle.
std::unique_ptr<LReceivedSet> ReceiveDataSet(LSCPRequest& request) {
  auto received = std::make_unique<LReceivedSet>();
  request.association.CollectDataSet(&received->bytes);
  received->set = std::make_unique<dicom::DIMSESetHandle>(&received->bytes, request.association.GetContextTransferSyntax(), "");
  if (LogLevelEnabled(2)) received->set->Dump();
  return received;
}

// The message must not be used after this call. AnswerStorageCommit therefore copies the UIDs out
// of its response before sending it.
void SendMessage(LSCPRequest& request, LDIMSEBase* message) {
  std::unique_ptr<LPDUPDataTF> pdu = Reply(request, message);
  request.engine.SendPDU(*pdu, request.socket);
}

namespace {

// The set encoded in the context's syntax (sets made by the application may be in another).
void Encode(LSCPRequest& request, dicom::DIMSESetHandle& set, LMemoryStream& bytes) {
  // This converts the caller's own set, which stays in the context's syntax afterwards.
  set.ChangeTransferSyntax(request.association.GetContextTransferSyntax());
  set.SaveToStream(&bytes);
}

}  // namespace

// Sends the data set alone: the command announcing it, with kDataSetFollows, has to go out first.
void SendSet(LSCPRequest& request, dicom::DIMSESetHandle& set) {
  LMemoryStream bytes(8192);
  Encode(request, set, bytes);
  request.engine.SendDataSet(request.association.GetContextID(), request.association.GetPeerMaxLength(), &bytes, request.socket);
}

std::unique_ptr<LPDUBase> ReplySet(LSCPRequest& request, dicom::DIMSESetHandle& set) {
  LMemoryStream bytes(8192);
  Encode(request, set, bytes);
  // The 12 bytes are the PDU header (6), the item length (4), the context ID (1) and the control
  // header (1). A limit of 0, which means unlimited in DICOM, takes the 16384 default.
  const uint32_t peerMax = request.association.GetPeerMaxLength();
  // The same fragment size as SendDataSet.
  const uint64_t fragment = peerMax > 12 ? peerMax - 12 : 16384;
  const uint64_t size = bytes.GetSize();
  // Start of the last fragment. With 16372-byte fragments, 40000 bytes give 40000 - 7256 = 32744:
  // two full fragments, then 7256 bytes. Subtracting and adding 1 keeps the last fragment full for
  // an exact multiple: 32744 bytes give 16372, not an empty fragment at the end.
  const uint64_t lastStart = size > fragment ? size - ((size - 1) % fragment + 1) : 0;
  if (lastStart > 0) {
    const uint8_t contextID = request.association.GetContextID();
    for (uint64_t offset = 0; offset < lastStart; offset += fragment) {
      LPDUPDataTF pdu;
      pdu.PresentationContextID = contextID;
      // Points into the local buffer, so each of these PDUs is sent and destroyed within its own
      // iteration.
      pdu.SetDataStream(new LQuoteStream(bytes.Memory() + offset, fragment, false));
      pdu.SetLastFragment(0);
      request.engine.SendPDU(pdu, request.socket);
    }
  }
  // The last fragment is copied to a stream of its own, because the returned PDU outlives bytes.
  // An empty set still yields one empty fragment marked as last, which ends the message.
  auto* last = new LMemoryStream(8192);
  last->Write(bytes.Memory() + lastStart, static_cast<uint32_t>(size - lastStart));
  auto pdu = std::make_unique<LPDUPDataTF>();
  pdu->PresentationContextID = request.association.GetContextID();
  pdu->SetDataStream(last);
  pdu->SetLastFragment(1);
  return pdu;
}

void WriteFileHeader(LSCPRequest& request, const AnsiString& sopClass, const AnsiString& sopInstance, LStream* stream) {
  dicom::FileMetaInfo meta;
  meta.mediaStorageSOPClassUID = sopClass;
  meta.mediaStorageSOPInstanceUID = sopInstance;
  // BeginStore writes this header before the data set arrives in the same stream, so it must name
  // the syntax the object is received in.
  meta.transferSyntaxUID = request.association.GetContextTransferSyntax();
  meta.implementationClassUID = request.association.GetImplementationClassUID();
  meta.implementationVersionName = request.association.GetImplementationVersionName();
  meta.Write(stream);
}

bool IsCancelOf(LPDUBase& pdu, uint16_t messageID) {
  LDIMSEBase* message = nullptr;
  if (pdu.GetType() == kPDUPDataTF) {
    auto& data = static_cast<LPDUPDataTF&>(pdu);
    message = data.IsCommand() ? data.GetMessage() : nullptr;
  }
  // A PDU of another type, or one carrying data instead of a command, leaves message null. The
  // dynamic_cast of null is null too, so those cases and other commands reach the same throw.
  auto* cancel = dynamic_cast<LDIMSE_C_CANCEL_RQ*>(message);
  if (!cancel) throw std::runtime_error("A message other than C-CANCEL-RQ arrived while an operation was pending");
  if (cancel->MessageIDBeingRespondedTo == messageID) return true;
  Log(1, u"SCPNet", WideString(AnsiString().Format("C-CANCEL-RQ for message %u ignored: message %u is pending",
                                                   cancel->MessageIDBeingRespondedTo, messageID).c_str()));
  return false;
}

bool CancelRequested(LSCPRequest& request, uint16_t messageID) {
  bool cancelled = false;
  while (request.socket->HasData(0)) {
    std::unique_ptr<LPDUBase> pdu = request.engine.ReadPDU(request.socket, request.association.GetMaxLength());
    // IsCancelOf stands first so that it runs for each PDU even after a match; with the operands
    // swapped, || would skip the protocol check.
    cancelled = IsCancelOf(*pdu, messageID) || cancelled;
  }
  return cancelled;
}

// The pointer refers to the socket's own record and is valid only as long as the socket.
LSocketParams* Peer(LSCPRequest& request) { return &request.socket->Params(); }

}  // namespace scp
