/*
 * Queries a remote DICOM worklist server and turns its answers into JSON. Query runs the client,
 * which reports items through OnDicomWorklistSCU; they are gathered by study in the order the
 * studies first appear, and written to the response once the client returns. The gathering state
 * lives in members, so a lock lets one query run at a time. Execute is the JSON entry to the same
 * query and tells the owner window when it fails.
 */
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
  // The time passed equals the configured one, so Query leaves its limit as it is.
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

bool LDicomWorklistSCU::Query(const LDcmWorklistFilter& filter, LJSON& response, int32_t timeOut, bool everyStep,
                              WideString* failure) {
  std::lock_guard<std::mutex> lock(queryLock_);
  bool ok = false;
  if (failure) failure->clear();
  try {
    // A copy, so that a shorter limit for this query does not carry over to the next.
    LDicomNodeSetting settings = settings_;
    // The caller can only shorten the wait: with 10000 configured, 3000 is used as given, while 0
    // or 20000 leaves 10000.
    if (timeOut > 0 && timeOut < settings.TimeOut) settings.TimeOut = timeOut;
    LDicomClient client(&settings, &aeTitles_);
    client.SetNotifyEvent(this);
    // Opens the query to incoming items: OnDicomWorklistSCU ignores them while this pointer is
    // null.
    response_ = &response;
    count_ = 0;
    // Cleared here as well as at the end, because a query that throws skips the later clearing.
    studies_.clear();
    seenStudies_.clear();
    ok = client.Worklist(&filter);
    // Uses the copied settings, so the text names the wait that really applied.
    if (!ok && failure) *failure = FailureText(client.WorklistFailure(), settings.TimeOut);
    // Runs even when the query failed, so items received before the failure still reach the
    // response. It writes through response_ and must come before the pointer is reset.
    AppendItems(everyStep);
    response_ = nullptr;
    studies_.clear();
    seenStudies_.clear();
    // Counts studies, not steps: five steps of two studies give 2. With no study the response gets
    // no code or info here.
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
  // Every scheduled step is kept, with the steps before it of its study: the case search joins a
  // study's steps into one answer, and may only do so once it has all of them.
  const auto [seen, added] = seenStudies_.emplace(uid, studies_.size());
  // The index stored with a new UID is the size before the slot is added, which is exactly that
  // slot. UIDs A, B, A get indexes 0, 1, 0, so studies_ holds two steps for A and one for B.
  if (added) {
    ++count_;
    studies_.emplace_back();
  }
  std::vector<LDcmWorklistItem>& steps = studies_[seen->second];
  steps.push_back(*item);
  // A step that brings its own number keeps it. If the first step has none it gets a generated
  // one, which later steps without a number then copy.
  if (item->AccessionNumber.empty()) {
    // The steps of one study share one accession number.
    if (steps.size() > 1 && !steps.front().AccessionNumber.empty()) {
      steps.back().AccessionNumber = steps.front().AccessionNumber;
    } else {
      steps.back().AccessionNumber = CreateAccessionNumber();
      Log(0, u"LDicomWorklistSCU::OnDicomWorklistSCU", u"Create AccessionNumber: " + steps.back().AccessionNumber);
    }
  }
}

void LDicomWorklistSCU::AppendItems(bool everyStep) {
  // A slot is created together with its first step, so steps[0] exists. The steps of a study come
  // out next to each other, as the case search needs: it joins only consecutive items.
  for (const std::vector<LDcmWorklistItem>& steps : studies_)
    for (size_t step = 0; step < (everyStep ? steps.size() : 1); ++step) AppendItem(steps[step], everyStep);
}

void LDicomWorklistSCU::AppendItem(const LDcmWorklistItem& step, bool everyStep) {
  const LDcmWorklistItem* item = &step;
  const WideString& accession = item->AccessionNumber;
  LJSON& entry = *(*response_)["list"].AddItem();
  // Pairs each JSON name with a pointer to the item's text, which avoids copying. The study UID
  // goes out under two names.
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
  // The step's code, which the case search joins for the steps of one study.
  if (everyStep) entry["ModalityCode"].SetString(item->Modality);
}

// Turns the client's failure into text for the user. An empty result means no known cause, and the
// case search then reports only that the query could not be made.
WideString LDicomWorklistSCU::FailureText(const LSCUFailure& failure, int32_t timeOut) const {
  using Kind = LSCUFailure::Kind;
  switch (failure.kind) {
    case Kind::kConnectionRefused:
      return u"连接被拒绝（该端口没有服务在运行）";
    case Kind::kNoConnection:
      return u"无法连接（" + WideString(failure.detail) + u"）";
    case Kind::kNoAnswer:
      // Milliseconds rounded up to whole seconds: 1500 gives 2499 / 1000 = 2, and 1 gives 1 rather
      // than 0.
      return WideString((timeOut + 999) / 1000) + u" 秒内无应答";
    case Kind::kNotDicom:
      return WideString(u"应答不是 DICOM");
    case Kind::kRejected:
      // Reasons of the service user: 3 the calling, 7 the called AE title not recognized.
      if (failure.rejectSource == 1 && failure.rejectReason == 7)
        return u"AE Title 被拒绝（对方不认识被叫 AE Title \"" + settings_.CalledAETitle + u"\"）";
      if (failure.rejectSource == 1 && failure.rejectReason == 3)
        return u"AE Title 被拒绝（对方不认识本机 AE Title \"" + aeTitles_.CallingAETitle + u"\"）";
      return u"关联被拒绝（" + WideString(failure.detail) + u"）";
    case Kind::kAborted:
      return WideString(u"对方中止了关联");
    case Kind::kClosed:
      return WideString(u"对方关闭了连接");
    case Kind::kNoContext:
      return WideString(u"对方不提供 Modality Worklist 查询");
    case Kind::kStatus: {
      WideString status;
      // Padded to four hex digits: 0x122 is shown as 0x0122.
      status.Format("0x%04X", failure.status);
      return u"查询被拒绝（状态 " + status + u"）";
    }
    case Kind::kNone:
      break;
  }
  return WideString();
}

void LDicomWorklistSCU::PostToOwner(const LJSON& message) {
  if (window_) LFrameObject::UserMessageTo(window_, message);
}

WideString CreateAccessionNumber() {
  WideString text;
  // Always 16 hex digits, the most a DICOM accession number may hold; an id of 255 becomes
  // 00000000000000FF.
  text.Format("%016llX", static_cast<unsigned long long>(CreateUniqueID()));
  return text;
}
