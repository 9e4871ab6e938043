// The storage service as requestor: one C-STORE of an object already in the accepted syntax.
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCUNet.h"
#include "DicomSet/FileMetaInfo.h"
#include "SCULog.h"
#include "SysUtils/SocketHandle.h"

namespace {

// Warnings of PS3.4 storage (coercion, elements discarded, data set mismatch): the object was
// stored.
bool IsStoreWarning(uint16_t status) { return status == 0xB000 || status == 0xB006 || status == 0xB007; }

}  // namespace

// Three outcomes: true when the object was stored, with or without a warning; false with
// storeRefused_ set when the peer does not take it or refuses it; false without it when the
// connection, the answer or an exception is the cause. storeStatus_ is nonzero only when the peer
// answered with a refusing status.
bool LDicomSCUNet::Store(dicom::FileMetaInfo* meta, LStream* data, uint32_t answerTimeOut) {
  storeRefused_ = false;
  storeStatus_ = 0;
  storeFailure_.clear();
  if (!Ready()) {
    storeFailure_ = "the connection or the association was lost";
    return false;
  }
  try {
    const AnsiString& sopClass = meta->mediaStorageSOPClassUID;
    const int contextID = association_->AcceptedContextID(sopClass);
    const AnsiString accepted = association_->AcceptedTransferSyntax(sopClass);
    // There is no conversion here: the object's own syntax must be exactly the accepted one, or
    // nothing is sent.
    if (contextID < 0 || meta->transferSyntaxUID != accepted) {
      storeRefused_ = true;
      storeFailure_ = "the peer does not take " + sopClass + " in " + meta->transferSyntaxUID;
      Refuse("<ABSTRACT SYNTAX:" + sopClass + "><TRANSFER SYNTAX:" + meta->transferSyntaxUID + ">");
      return false;
    }
    const auto id = static_cast<uint8_t>(contextID);
    LDIMSE_C_STORE_RQ request;
    request.AffectedSOPClassUID = sopClass;
    request.AffectedSOPInstanceUID = meta->mediaStorageSOPInstanceUID;
    request.MessageID = kMessageID;
    SendCommand(id, request);
    SendDataSet(id, data);
    auto* response = dynamic_cast<LDIMSE_C_STORE_RSP*>(ReceiveAnswer(id, 0x8001, answerTimeOut));
    if (!response) return false;
    if (response->Status == 0x0000) return true;
    const AnsiString status = scu::StatusText(response->Status);
    if (IsStoreWarning(response->Status)) {
      scu::Log(1, "Stored with a warning, status code:" + status + " <" + meta->mediaStorageSOPInstanceUID + ">");
      return true;
    }
    scu::Log(2, "Server-side error, error status codes:" + status);
    storeRefused_ = true;
    storeStatus_ = response->Status;
    storeFailure_ = "the peer refused it with status " + status;
    return false;
  } catch (const std::exception& e) {
    ::LogException(e, "DicomNet/DicomSCUNet", __LINE__);
    // A peer that aborts while the object still goes out is named by its abort, not by the broken pipe.
    storeFailure_ = WaitingAbort();
    if (storeFailure_.empty()) storeFailure_ = e.what();
  }
  // The exchange may have broken off inside a command or data set, so the association cannot carry
  // another message. A waiting abort of the peer is read above, before this ends the association.
  Abort();
  return false;
}

// Waits with the caller's time limit in place of the socket's, 0 meaning the socket's own, and
// puts the socket's back once ReceiveResponse returns. Limits are in milliseconds: 30000 is
// reported as 30 s.
LDIMSEBase* LDicomSCUNet::ReceiveAnswer(uint8_t contextID, uint16_t commandField, uint32_t timeOut) {
  LSocketParams& params = socket_->Params();
  const int32_t socketTimeOut = params.recvTimeout;
  if (timeOut) params.recvTimeout = static_cast<int32_t>(timeOut);
  LDIMSEBase* answer = ReceiveResponse(contextID, commandField);
  params.recvTimeout = socketTimeOut;
  if (!answer) {
    storeFailure_ = receiveFailure_.empty() ? AnsiString("the answer did not come or did not match") : receiveFailure_;
    // A timeout is recognised by its wording: a receiveFailure_ that no longer said "time limit"
    // would keep its raw text and lose the seconds.
    if (storeFailure_.find("time limit") != AnsiString::npos)
      storeFailure_.Format("no answer within %u s", (timeOut ? timeOut : static_cast<uint32_t>(socketTimeOut)) / 1000);
  }
  return answer;
}
