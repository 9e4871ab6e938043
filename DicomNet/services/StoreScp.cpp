// Storage service: the object goes, as a Part 10 file, into the stream the application gives when
// the command arrives; success is answered only when the application reports it stored. What
// cannot be a stored object (no data set, a data set that does not parse to its end, one naming
// another instance or class than its command, or no usable study, series and instance UIDs) is
// refused (0xC000) before the application is asked to keep it.
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "DicomNet/UIDText.h"
#include "ObjectIdentity.h"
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

void LogRefusal(const LSCPRequest& request, const AnsiString& why) {
  Log(2, u"SCPNet", WideString(("C-STORE refused: " + why + PeerInLog(request.connection)).c_str()));
}

// Why the object that arrived cannot be handed to the application; empty when it can.
AnsiString WhyUnusable(LSCPRequest& request, const AnsiString& commandClass, const AnsiString& commandInstance) {
  LDcmAssociation& association = request.association;
  if (association.DataSetSize() == 0) return "the data set is empty";
  LStream* sink = association.Sink();
  if (!sink) return AnsiString();
  AnsiString reason;
  try {
    const LObjectIdentity identity = ReadObjectIdentity(*sink, association.SinkStart(), association.GetContextTransferSyntax());
    if (!IdentityMatches(identity, commandInstance, reason)) return reason;
    // The file's meta header names the command's class: a data set of another class would make
    // a file that contradicts itself.
    if (!identity.sopClass.empty() && identity.sopClass != commandClass)
      return "the data set is of class " + dicomnet::EscapeForLog(identity.sopClass) + ", the command " + commandClass;
    return AnsiString();
  } catch (const std::exception& e) {
    reason = AnsiString("the data set cannot be read: ") + e.what();
  }
  return reason;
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
      Log(2, u"SCPNet",
          WideString(("Malformed Affected SOP Instance UID refused: " + dicomnet::EscapeForLog(uid) +
                      PeerInLog(request.connection)).c_str()));
    Refuse(request, kStatusCannotUnderstand);
    return;
  }
  if (store->HasNoDataSet()) {
    LogRefusal(request, "no data set follows the command");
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
  uint16_t refusal = request.connection.storeRefusal;
  request.connection.storeRefusal = 0;
  if (!refusal && !request.association.SinkFailed()) {
    const AnsiString why = WhyUnusable(request, store->AffectedSOPClassUID, store->AffectedSOPInstanceUID);
    if (!why.empty()) {
      // The object is dropped with its sink when the message ends: nothing is stored.
      LogRefusal(request, why);
      refusal = kStatusCannotUnderstand;
    }
  }
  if (refusal == kStatusCannotUnderstand) {
    response->Status = refusal;
    return Reply(request, response);
  }
  LStream* stream = refusal || request.association.SinkFailed() ? nullptr : request.association.TakeSink();
  uint16_t status = kStatusOutOfResources;
  if (request.notify)
    status = request.notify->OnDicomStorageEndStatusSCP(store->AffectedSOPInstanceUID, stream, &request.socket->Params(),
                                                        request.association.GetCallingAETitle());
  else
    delete stream;
  response->Status = stream || status != 0x0000 ? status : kStatusOutOfResources;
  return Reply(request, response);
}

}  // namespace scp
