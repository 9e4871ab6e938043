#include "Strandel/DicomWorklistSCU.h"

#include "DicomService/DicomClient.h"
#include "Strandel/Commands.h"
#include "Strandel/FrameObject.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/UniqueId.h"

LDicomWorklistSCU::LDicomWorklistSCU(LFrameObject* window, WideString callingAE, WideString calledAE, WideString ip, int32_t port)
    : window_(window) {
  settings_.CalledAETitle = calledAE.empty() ? WideString(u"OV") : calledAE;
  settings_.IPAddress = ip;
  settings_.Port = port;
  settings_.TimeOut = kTimeOut;
  aeTitles_.CallingAETitle = callingAE.empty() ? WideString(u"Orvanta") : callingAE;
}

bool LDicomWorklistSCU::Execute(LJSON& request, LJSON& response) {
  LDcmWorklistFilter filter;
  filter.PatientID = request.Get("PatientID").GetString();
  filter.AccessionNumber = request.Get("AccessionNumber").GetString();
  filter.PatientName = request.Get("PatientName").GetString();
  filter.PatientSex = request.Get("PatientSex").GetString();
  filter.BeginDate = request.Get("studyDateTimeBegin").GetString();
  filter.EndDate = request.Get("studyDateTimeEnd").GetString();
  filter.ScheduledStationAETitle = request.Get("AETitle").GetString();
  filter.Modality = request.Get("Modality").GetString();
  filter.Manufacturer = request.Get("manufactory").GetString();
  const bool ok = Query(filter, response, settings_.TimeOut);
  if (!ok) {
    LJSON message;
    message["command"].SetInt(cmd::kWorklistFailed);
    message["message"].SetString(WideString(u"获取患者信息失败，请[测试]服务是否正常！"));
    message["type"].SetString(WideString(u"error"));
    PostToOwner(message);
  }
  return ok;
}

bool LDicomWorklistSCU::Query(const LDcmWorklistFilter& filter, LJSON& response, int32_t timeOut) {
  std::lock_guard<std::mutex> lock(queryLock_);
  bool ok = false;
  try {
    LDicomNodeSetting settings = settings_;
    if (timeOut > 0 && timeOut < settings.TimeOut) settings.TimeOut = timeOut;
    LDicomClient client(&settings, &aeTitles_);
    client.SetNotifyEvent(this);
    response_ = &response;
    count_ = 0;
    seenStudies_.clear();
    ok = client.Worklist(&filter);
    response_ = nullptr;
    seenStudies_.clear();
    if (count_ != 0) {
      response["code"].SetInt(1);
      response["info"].SetString(WideString(u"ok"));
      response["pageno"].SetInt(0);
      response["pagesize"].SetInt(0);
      response["totalcount"].SetInt(0);
      LJSON message;
      message["command"].SetInt(cmd::kWorklistFailed);
      message["message"].SetString(u"收到患者信息(" + WideString(count_) + u")，处理中...");
      message["type"].SetString(WideString(u"confirmation"));
      PostToOwner(message);
    }
  }
  LOG_CATCH_ALL(u"LDicomWorklistSCU::Execute")
  response_ = nullptr;
  return ok;
}

WideString LDicomWorklistSCU::Name() const {
  return settings_.CalledAETitle + u"@" + settings_.IPAddress + u":" + WideString(settings_.Port);
}

void LDicomWorklistSCU::OnDicomWorklistSCU(LDcmWorklistItem* item) {
  if (!response_) return;
  const WideString& uid = item->StudyInstanceUID;
  if (uid.empty()) {
    Log(2, u"", u"StudyUID == ");
    return;
  }
  if (!seenStudies_.insert(uid).second) return;
  ++count_;
  WideString accession = item->AccessionNumber;
  if (accession.empty()) {
    accession = CreateAccessionNumber();
    Log(0, u"LDicomWorklistSCU::OnDicomWorklistSCU", u"Create AccessionNumber: " + accession);
  }
  LJSON& entry = *(*response_)["list"].AddItem();
  const std::pair<const char*, const WideString*> members[] = {
      {"patientid", &item->PatientID},
      {"studyinstanceuid", &item->StudyInstanceUID},
      {"patientname", &item->PatientName},
      {"birthday", &item->PatientBirthDate},
      {"patientsexenglish", &item->PatientSex},
      {"patientage", &item->PatientAge},
      {"patientweight", &item->PatientWeight},
      {"patientsize", &item->PatientSize},
      {"studydescription", &item->StudyDescription},
      {"studydatetime", &item->ScheduledDateTime},
      {"accessionnumber", &accession},
      {"referringsphysiciansname", &item->ReferringPhysicianName},
      {"DiagnosesDescription", &item->AdmittingDiagnosesDescription},
      {"bodypart", &item->BodyPart},
      {"modality", &item->Modality},
      {"aetitle", &item->ScheduledStationAETitle},
      {"Protocol", &item->Protocol},
      {"studyuidfromstudypart", &item->StudyInstanceUID},
  };
  for (const auto& [name, value] : members) entry[name].SetString(*value);
}

void LDicomWorklistSCU::PostToOwner(const LJSON& message) {
  if (window_) LFrameObject::UserMessageTo(window_, message);
}

WideString CreateAccessionNumber() {
  WideString text;
  text.Format("%016llX", static_cast<unsigned long long>(CreateUniqueID()));
  return text;
}
