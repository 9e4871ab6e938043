// Procedure-step services: modality performed procedure steps, the general-purpose worklist's
// scheduled and performed steps, and instance availability notifications. Each request goes to
// the application with its attributes; its verdict becomes the status.
#include <algorithm>
#include <cctype>

#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "DicomNet/UIDText.h"
#include "DicomSet/UIDGenerator.h"
#include "SCPService.h"
#include "SysUtils/Log.h"

namespace scp {

namespace {

// SOP classes that the handlers below compare with the class UID in the command. A handler returns
// null when they differ, so another handler of the same command can take the message.
constexpr const char* kMPPS = "1.2.840.10008.3.1.2.3.3";
constexpr const char* kGPPPS = "1.2.840.10008.5.1.4.32.3";
constexpr const char* kGPSPS = "1.2.840.10008.5.1.4.32.2";
constexpr const char* kInstanceAvailability = "1.2.840.10008.5.1.4.33";
// Status of an MPPS N-CREATE whose step does not start as IN PROGRESS.
constexpr uint16_t kStatusNotInProgress = 0x0106;

using Notification = bool (LDicomSCPNotifyEvent::*)(AnsiString, dicom::DIMSESetHandle*, LSocketParams*, const AnsiString&);

// Hands the request's attributes to the application (when there is one) and answers with its
// verdict: success, or Processing Failure (0x0110) when refused. withoutApplication is the verdict when none is set.
template <class Response, class Request>
std::unique_ptr<LPDUBase> Ask(LSCPRequest& request, Request* rq, const AnsiString& instance, Notification notification,
                              bool withoutApplication) {
  // The data set is read even when no application is set, so an undecodable one throws here
  // instead of getting a verdict. The notification receives raw pointers into this object, which
  // stays alive until Ask returns.
  std::unique_ptr<LReceivedSet> attributes = ReceiveDataSet(request);
  bool accepted = withoutApplication;
  if (request.notify)
    accepted = (request.notify->*notification)(instance, attributes->set.get(), Peer(request), request.association.GetCallingAETitle());
  // Response is named by the caller, because it appears in no parameter; Request is deduced from
  // rq.
  auto* response = new Response(rq);
  response->Status = accepted ? kStatusSuccess : kStatusProcessingFailure;
  response->DataSetType = kNoDataSet;
  return Reply(request, response);
}

// An N-SET names an existing instance: one whose UID is malformed is refused before the
// application sees it.
std::unique_ptr<LPDUBase> CheckedSet(LSCPRequest& request, const char* sopClass, Notification notification, bool withoutApplication) {
  // The cast is unchecked: callers must route nothing but N-SET requests here. The same holds for
  // the casts in the other handlers.
  auto* set = static_cast<LDIMSE_N_SET_RQ*>(request.association.GetCommand());
  // The class is compared before the UID is checked, so a malformed UID in another service's N-SET
  // is left to that service's handler.
  if (set->RequestedSOPClassUID != sopClass) return nullptr;
  if (!IsWellFormedUID(set->RequestedSOPInstanceUID)) {
    Log(2, u"SCPNet", u"N-SET of a malformed Requested SOP Instance UID refused");
    auto* response = new LDIMSE_N_SET_RSP(set);
    // Answers 0x0117 without decoding the data set.
    response->Status = kStatusInvalidInstance;
    response->DataSetType = kNoDataSet;
    return Reply(request, response);
  }
  return Ask<LDIMSE_N_SET_RSP>(request, set, set->RequestedSOPInstanceUID, notification, withoutApplication);
}

// Normalizes a coded value for comparison: the text up to its first NUL, without spaces at either
// end, in upper case. " in progress " becomes "IN PROGRESS"; spaces inside are kept, so two
// between the words would not match.
AnsiString UpperTrimmed(AnsiString text) {
  std::string s(text.c_str());
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  // The unsigned char parameter matters: std::toupper is undefined for the negative values that
  // bytes above 0x7F have where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return AnsiString(s.c_str());
}

}  // namespace

// Does the steps of Ask itself, because it must check the step's status before the application is
// called and may have to supply the instance UID. With no application set the step is refused,
// since nothing would record it.
std::unique_ptr<LPDUBase> AnswerMPPSCreate(LSCPRequest& request) {
  auto* create = static_cast<LDIMSE_N_CREATE_RQ*>(request.association.GetCommand());
  if (create->AffectedSOPClassUID != kMPPS) return nullptr;
  std::unique_ptr<LReceivedSet> attributes = ReceiveDataSet(request);
  LDicomElement* status = attributes->set->FindElement(0x00400252);
  // A missing status element gives an empty state, which fails the comparison below just as a
  // wrong value does.
  const AnsiString state = status ? UpperTrimmed(status->GetValue().ToAnsiString()) : AnsiString();
  auto* response = new LDIMSE_N_CREATE_RSP(create);
  response->DataSetType = kNoDataSet;
  if (state != "IN PROGRESS") {
    response->Status = kStatusNotInProgress;
    return Reply(request, response);
  }
  // The SCU may leave the new step's UID to the SCP, which then tells it in the response.
  AnsiString instance = create->AffectedSOPInstanceUID;
  // The generated UID goes to the application and into the response alike. If the two differed,
  // the peer's later N-SET would name a step the application does not know.
  if (instance.empty()) instance = response->AffectedSOPInstanceUID = GenerateUID();
  bool accepted = false;
  if (request.notify)
    accepted = request.notify->OnDicomMPPSCreateSCP(instance, attributes->set.get(), Peer(request), request.association.GetCallingAETitle());
  response->Status = accepted ? kStatusSuccess : kStatusProcessingFailure;
  return Reply(request, response);
}

// Without an application the update gets Processing Failure, matching AnswerMPPSCreate, which
// creates no step in that case.
std::unique_ptr<LPDUBase> AnswerMPPSSet(LSCPRequest& request) {
  return CheckedSet(request, kMPPS, &LDicomSCPNotifyEvent::OnDicomMPPSSetSCP, false);
}

// Unlike the MPPS update, this one succeeds when no application is set.
std::unique_ptr<LPDUBase> AnswerGPPPSSet(LSCPRequest& request) {
  return CheckedSet(request, kGPPPS, &LDicomSCPNotifyEvent::OnDicomGPPPSSetSCP, true);
}

// Shares the N-CREATE command with AnswerMPPSCreate and AnswerInstanceAvailability. Their class
// UIDs differ, so at most one of them takes a message, whatever order they are tried in.
std::unique_ptr<LPDUBase> AnswerGPPPSCreate(LSCPRequest& request) {
  auto* create = static_cast<LDIMSE_N_CREATE_RQ*>(request.association.GetCommand());
  if (create->AffectedSOPClassUID != kGPPPS) return nullptr;
  return Ask<LDIMSE_N_CREATE_RSP>(request, create, create->AffectedSOPInstanceUID, &LDicomSCPNotifyEvent::OnDicomGPPPSCreateSCP,
                                  true);
}

std::unique_ptr<LPDUBase> AnswerInstanceAvailability(LSCPRequest& request) {
  auto* create = static_cast<LDIMSE_N_CREATE_RQ*>(request.association.GetCommand());
  if (create->AffectedSOPClassUID != kInstanceAvailability) return nullptr;
  return Ask<LDIMSE_N_CREATE_RSP>(request, create, create->AffectedSOPInstanceUID,
                                  &LDicomSCPNotifyEvent::OnDicomInstanceAvailabilitySCP, true);
}

// Returns null for other classes, storage commitment among them, whose N-ACTION belongs to
// AnswerStorageCommit.
std::unique_ptr<LPDUBase> AnswerGPSPSAction(LSCPRequest& request) {
  auto* action = static_cast<LDIMSE_N_ACTION_RQ*>(request.association.GetCommand());
  if (action->RequestedSOPClassUID != kGPSPS) return nullptr;
  return Ask<LDIMSE_N_ACTION_RSP>(request, action, action->RequestedSOPInstanceUID, &LDicomSCPNotifyEvent::OnDicomGPSPSActionSCP,
                                  true);
}

}  // namespace scp
