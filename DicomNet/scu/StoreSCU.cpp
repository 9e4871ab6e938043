// The storage service as requestor: one C-STORE of an object already in the accepted syntax.
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCUNet.h"
#include "DicomSet/FileMetaInfo.h"
#include "SCULog.h"

namespace {

// Warnings of PS3.4 storage (coercion, elements discarded, data set mismatch): the object was
// stored.
bool IsStoreWarning(uint16_t status) { return status == 0xB000 || status == 0xB006 || status == 0xB007; }

}  // namespace

bool LDicomSCUNet::Store(dicom::FileMetaInfo* meta, LStream* data) {
  storeRefused_ = false;
  if (!Ready()) return false;
  try {
    const AnsiString& sopClass = meta->mediaStorageSOPClassUID;
    const int contextID = association_->AcceptedContextID(sopClass);
    const AnsiString accepted = association_->AcceptedTransferSyntax(sopClass);
    if (contextID < 0 || meta->transferSyntaxUID != accepted) {
      storeRefused_ = true;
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
    auto* response = dynamic_cast<LDIMSE_C_STORE_RSP*>(ReceiveResponse(id, 0x8001));
    if (!response) return false;
    if (response->Status == 0x0000) return true;
    const AnsiString status(static_cast<unsigned>(response->Status));
    if (IsStoreWarning(response->Status)) {
      scu::Log(1, "Stored with a warning, status code:" + status + " <" + meta->mediaStorageSOPInstanceUID + ">");
      return true;
    }
    scu::Log(2, "Server-side error, error status codes:" + status);
    storeRefused_ = true;
    return false;
  } catch (const std::exception& e) {
    ::LogException(e, "DicomNet/DicomSCUNet", __LINE__);
  }
  Abort();
  return false;
}
