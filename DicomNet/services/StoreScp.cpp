// Storage service: the object goes, as a Part 10 file, into the stream the application gives when
// the command arrives; success is answered only when the application reports it stored.
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "DicomNet/UIDText.h"
#include "SCPService.h"
#include "SysUtils/Log.h"
#include "SysUtils/Stream.h"
#include "WireText.h"

namespace scp {

namespace {

constexpr uint16_t kStatusOutOfResources = 0xA700;
constexpr uint16_t kStatusCannotUnderstand = 0xC000;

void Refuse(LSCPRequest& request, uint16_t status) {
  request.connection.storeRefusal = status;
  request.association.DiscardData();
}

}  // namespace

void BeginStore(LSCPRequest& request) {
  auto* store = static_cast<LDIMSE_C_STORE_RQ*>(request.association.GetCommand());
  request.connection.storeRefusal = 0;
  const AnsiString& uid = store->AffectedSOPInstanceUID;
  if (!IsWellFormedUID(uid)) {
    // The UID names the object for the application (and its file): refused before it sees it.
    if (uid.empty())
      Log(2, u"SCPNet", u"SOP Instance UID value can not be null error DICOM data files");
    else
      Log(2, u"SCPNet", WideString(("Malformed Affected SOP Instance UID refused: " + dicomnet::EscapeForLog(uid)).c_str()));
    Refuse(request, kStatusCannotUnderstand);
    return;
  }
  LStream* stream = nullptr;
  if (request.notify)
    request.notify->OnDicomStorageBeginSCP(uid, &stream, &request.socket->Params(), request.association.GetCallingAETitle());
  if (!stream) {
    Refuse(request, kStatusOutOfResources);
    return;
  }
  try {
    WriteFileHeader(request, store->AffectedSOPClassUID, uid, stream);
  } catch (const std::exception& e) {
    LogException(e, __FILE__, __LINE__);
    delete stream;
    Refuse(request, kStatusOutOfResources);
    return;
  }
  request.association.SetSink(stream);
}

std::unique_ptr<LPDUBase> CompleteStore(LSCPRequest& request) {
  auto* store = static_cast<LDIMSE_C_STORE_RQ*>(request.association.GetCommand());
  auto* response = new LDIMSE_C_STORE_RSP(store);
  response->DataSetType = kNoDataSet;
  const uint16_t refusal = request.connection.storeRefusal;
  request.connection.storeRefusal = 0;
  if (refusal == kStatusCannotUnderstand) {
    response->Status = refusal;
    return Reply(request, response);
  }
  LStream* stream = refusal || request.association.SinkFailed() ? nullptr : request.association.TakeSink();
  bool stored = false;
  if (request.notify)
    stored = request.notify->OnDicomStorageEndSCP(store->AffectedSOPInstanceUID, stream, &request.socket->Params(),
                                                  request.association.GetCallingAETitle());
  else
    delete stream;
  response->Status = stored && stream ? 0x0000 : kStatusOutOfResources;
  return Reply(request, response);
}

}  // namespace scp
