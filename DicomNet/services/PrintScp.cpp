// Basic grayscale print management: the printer's status, film sessions, film boxes and their
// image boxes. The application sees the sessions, the boxes and the image data; the SCP answers
// printing a film box, and deleting a film box or session, by itself.
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "DicomNet/UIDText.h"
#include "DicomSet/UIDGenerator.h"
#include "SCPService.h"
#include "SysUtils/Log.h"
#include "SysUtils/Stream.h"

namespace scp {

namespace {

constexpr const char* kPrinter = "1.2.840.10008.5.1.1.16";
constexpr const char* kFilmSession = "1.2.840.10008.5.1.1.1";
constexpr const char* kFilmBox = "1.2.840.10008.5.1.1.2";
constexpr const char* kImageBox = "1.2.840.10008.5.1.1.4";

}  // namespace

std::unique_ptr<LPDUBase> AnswerPrinterGet(LSCPRequest& request) {
  auto* get = static_cast<LDIMSE_N_GET_RQ*>(request.association.GetCommand());
  if (get->RequestedSOPClassUID != kPrinter) return nullptr;
  dicom::DIMSESetHandle attributes(request.association.GetContextTransferSyntax(), "");
  bool answered = true;
  if (request.notify) answered = request.notify->OnPrinterGetSCP(&attributes, Peer(request), request.association.GetCallingAETitle());
  auto* response = new LDIMSE_N_GET_RSP(get);
  response->Status = answered ? kStatusSuccess : kStatusRefused;
  response->DataSetType = kDataSetFollows;
  SendMessage(request, response);
  if (LogLevelEnabled(2)) attributes.Dump();
  return ReplySet(request, attributes);
}

std::unique_ptr<LPDUBase> AnswerFilmBoxAction(LSCPRequest& request) {
  auto* action = static_cast<LDIMSE_N_ACTION_RQ*>(request.association.GetCommand());
  if (action->RequestedSOPClassUID != kFilmBox) return nullptr;
  auto* response = new LDIMSE_N_ACTION_RSP(action);
  response->Status = kStatusSuccess;
  response->DataSetType = kNoDataSet;
  return Reply(request, response);
}

std::unique_ptr<LPDUBase> AnswerFilmDelete(LSCPRequest& request) {
  auto* erase = static_cast<LDIMSE_N_DELETE_RQ*>(request.association.GetCommand());
  // A print SCU ends its session by deleting the film box, then the film session: both are
  // answered, or the SCU reports the print as failed.
  if (erase->RequestedSOPClassUID != kFilmBox && erase->RequestedSOPClassUID != kFilmSession) return nullptr;
  auto* response = new LDIMSE_N_DELETE_RSP(erase);
  response->Status = kStatusSuccess;
  response->DataSetType = kNoDataSet;
  return Reply(request, response);
}

void BeginImageBoxSet(LSCPRequest& request) {
  auto* set = static_cast<LDIMSE_N_SET_RQ*>(request.association.GetCommand());
  if (set->RequestedSOPClassUID != kImageBox) return;
  request.connection.storeRefusal = 0;
  const AnsiString& uid = set->RequestedSOPInstanceUID;
  if (!IsWellFormedUID(uid)) {
    // The UID names the image for the application: refused before it sees it.
    if (uid.empty()) Log(2, u"SCPNet", u"SOP Instance UID value can not be null error DICOM data files");
    request.connection.storeRefusal = kStatusInvalidInstance;
    request.association.DiscardData();
    return;
  }
  LStream* stream = nullptr;
  if (request.notify) request.notify->OnDicomImageBoxSetSCP(uid, &stream, Peer(request), request.association.GetCallingAETitle());
  if (!stream) return;
  try {
    WriteFileHeader(request, set->RequestedSOPClassUID, uid, stream);
  } catch (const std::exception& e) {
    LogException(e, __FILE__, __LINE__);
    delete stream;
    return;
  }
  request.association.SetSink(stream);
}

std::unique_ptr<LPDUBase> CompleteImageBoxSet(LSCPRequest& request) {
  auto* set = static_cast<LDIMSE_N_SET_RQ*>(request.association.GetCommand());
  if (set->RequestedSOPClassUID != kImageBox) return nullptr;
  auto* response = new LDIMSE_N_SET_RSP(set);
  response->DataSetType = kNoDataSet;
  const uint16_t refusal = request.connection.storeRefusal;
  request.connection.storeRefusal = 0;
  if (refusal) {
    response->Status = refusal;
    return Reply(request, response);
  }
  LStream* stream = request.association.SinkFailed() ? nullptr : request.association.TakeSink();
  bool accepted = true;
  if (request.notify)
    accepted = request.notify->OnDicomImageBoxSetDataSCP(set->RequestedSOPInstanceUID, stream, Peer(request),
                                                          request.association.GetCallingAETitle());
  else
    delete stream;
  response->Status = accepted ? kStatusSuccess : kStatusRefused;
  return Reply(request, response);
}

std::unique_ptr<LPDUBase> AnswerFilmSessionCreate(LSCPRequest& request) {
  auto* create = static_cast<LDIMSE_N_CREATE_RQ*>(request.association.GetCommand());
  if (create->AffectedSOPClassUID != kFilmSession) return nullptr;
  std::unique_ptr<LReceivedSet> attributes = ReceiveDataSet(request);
  if (request.notify)
    request.notify->OnDicomFilmSessionCreateSCP(attributes->set.get(), Peer(request), request.association.GetCallingAETitle());
  auto* response = new LDIMSE_N_CREATE_RSP(create);
  response->Status = kStatusSuccess;
  response->DataSetType = kNoDataSet;
  // The SCU leaves the session's UID to the SCP, which tells it in the response.
  if (create->AffectedSOPInstanceUID.empty()) response->AffectedSOPInstanceUID = GenerateUID();
  return Reply(request, response);
}

std::unique_ptr<LPDUBase> AnswerFilmBoxCreate(LSCPRequest& request) {
  auto* create = static_cast<LDIMSE_N_CREATE_RQ*>(request.association.GetCommand());
  if (create->AffectedSOPClassUID != kFilmBox) return nullptr;
  std::unique_ptr<LReceivedSet> attributes = ReceiveDataSet(request);
  dicom::DIMSESetHandle result(request.association.GetContextTransferSyntax(), "");
  bool created = true;
  if (request.notify)
    created = request.notify->OnDicomFilmBoxCreateSCP(attributes->set.get(), &result, Peer(request),
                                                      request.association.GetCallingAETitle());
  auto* response = new LDIMSE_N_CREATE_RSP(create);
  response->Status = created ? kStatusSuccess : kStatusRefused;
  response->DataSetType = kDataSetFollows;
  // The film box is named by the SCP when the SCU leaves it open: its N-ACTION and N-DELETE need it.
  if (create->AffectedSOPInstanceUID.empty()) response->AffectedSOPInstanceUID = GenerateUID();
  SendMessage(request, response);
  return ReplySet(request, result);
}

}  // namespace scp
