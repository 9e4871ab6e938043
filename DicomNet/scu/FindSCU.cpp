// The query service as requestor: one C-FIND, its pending matches handed to the notify receiver.
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DcmNetConfig.h"
#include "DicomNet/DicomSCUApp.h"
#include "DicomNet/DicomSCUNet.h"
#include "DicomNet/DicomSCUNotifyEvent.h"
#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/UIDNames.h"
#include "SCULog.h"
#include "SysUtils/MemoryStream.h"

namespace {

// 0xFF01 is a match too; it adds that the peer did not support some optional keys.
bool IsPending(uint16_t status) { return status == 0xFF00 || status == 0xFF01; }
// The query ran to its end: success, or cancelled at our request.
bool IsFinalSuccess(uint16_t status) { return status == 0x0000 || status == 0xFE00; }

}  // namespace

// Sends one query, then receives until a status that is not pending. With 0xFF00, 0xFF00, 0x0000
// the two matches are handed over as they come and the result is true.
bool LDicomSCUNet::Find(dicom::DIMSESetHandle* identifier, const AnsiString& sopClassUID) {
  failure_ = LSCUFailure{};
  if (!Ready()) {
    Fail(LSCUFailure::Kind::kClosed, "no association");
    return false;
  }
  const int contextID = association_->AcceptedContextID(sopClassUID);
  const AnsiString syntax = association_->AcceptedTransferSyntax(sopClassUID);
  if (contextID < 0) {
    Fail(LSCUFailure::Kind::kNoContext, sopClassUID);
    Refuse(sopClassUID + dicom::GetUIDName(sopClassUID));
    return false;
  }
  const auto id = static_cast<uint8_t>(contextID);
  // This changes the caller's identifier itself. It is encoded before the command goes out, so an
  // exception here leaves nothing half sent.
  identifier->ChangeTransferSyntax(syntax);
  LMemoryStream encoded(8192);
  identifier->SaveToStream(&encoded);
  if (LogLevelEnabled(2)) identifier->Dump();

  LDIMSE_C_FIND_RQ request;
  request.AffectedSOPClassUID = sopClassUID;
  request.CommandField = 0x0020;
  request.MessageID = kMessageID;
  // In DICOM any value other than 0x0101 announces that a data set follows the command.
  request.DataSetType = 0x0102;
  SendCommand(id, request);
  if (!SendDataSet(id, &encoded)) return false;

  const AnsiString charset = owner_->GetConfig()->SpecificCharacterSet;
  for (;;) {
    // The cast gives null for a missing answer and for one of another type; both end the query.
    auto* response = dynamic_cast<LDIMSE_C_FIND_RSP*>(ReceiveResponse(id, 0x8020));
    if (!response) return false;
    if (!response->HasNoDataSet()) {
      LMemoryStream data(8192);
      association_->AppendDataTo(&data);
      dicom::DIMSESetHandle match(&data, syntax, charset);
      if (LogLevelEnabled(2)) match.Dump();
      // match and its data live only for this call, so the receiver must copy what it wants to
      // keep.
      if (notify_) notify_->OnFindResponse(sopClassUID, &match);
    }
    const uint16_t status = response->Status;
    if (IsPending(status)) continue;
    if (IsFinalSuccess(status)) return true;
    scu::Log(2, "Server-side error, error status codes:" + scu::StatusText(status));
    Fail(LSCUFailure::Kind::kStatus, scu::StatusText(status));
    failure_.status = status;
    return false;
  }
}
