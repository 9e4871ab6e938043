// The worklist query of a device, answered from the clinic's worklist on the work server and from
// a triage list (work server or mini PACS), or from a remote worklist server through the worklist
// SCU while one is set up.
#include <algorithm>
#include <chrono>
#include <exception>

#include "DicomSet/DIMSESetHandle.h"
#include "Strandel/DcmWorklistParameter.h"
#include "Strandel/UploadThread.h"
#include "Strandel/DicomWorklistSCU.h"
#include "Strandel/Worklist.h"
#include "Strandel/WorklistOutcome.h"
#include "Strandel/WorklistResponse.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/SocketParams.h"
#include "WorklistQueryKeys.h"

namespace {

using worklist::QueryKeys;
using Deadline = LWorklist::Deadline;
constexpr char16_t kTriagePath[] = u"/third/thirdpatienttriagelist";
// The source name under which exceptions of the searches are logged.
constexpr char kSource[] = "DicomWorklistSCP";
// The whole answer to a device, every source asked, comes well inside the 30 s a device commonly
// waits for it; a source slower than its share counts as failed.
constexpr auto kSearchBound = std::chrono::seconds(20);
// The sources as the host names them.
constexpr char16_t kClinicWorklist[] = u"云端工作列表";
constexpr char16_t kTriageList[] = u"云端分诊列表";

// Without a name, an id or (for the clinic's worklist) an accession number and without a date,
// a device gets today's patients.
void DefaultDates(QueryKeys& keys, bool accessionCounts, const char16_t* tag) {
  if (!keys.patientName.empty() || !keys.patientID.empty() || (accessionCounts && !keys.accessionNumber.empty()) ||
      !keys.begin.IsEmpty())
    return;
  keys.begin = LDateTime::Today();
  keys.end = keys.begin.AddDays(1);
  Log(0, tag, u"use default StudyDateBegin: " + keys.begin.DateString());
  Log(0, tag, u"use default StudyDateEnd: " + keys.end.DateString());
}

// The modality, with "OT" added, so that studies the work server keeps as "other" come too.
WideString ModalityMember(const WideString& modality) { return modality.empty() ? modality : modality + u",OT"; }

void PatientIDMembers(LJSON& request, const WideString& patientID) {
  const LStringList* fields = LDcmWorklistParameter::GetPatientIdFields();
  if (!fields || fields->Count() == 0) {
    request["PatientID"].SetString(patientID);
    return;
  }
  for (uint32_t i = 0; i < fields->Count(); ++i) request.Set((*fields)[i].Replace(u"DB_", u"")).SetString(patientID);
}

void DateMembers(LJSON& request, const QueryKeys& keys, const char* beginName, const char* endName) {
  if (!keys.begin.IsEmpty()) request[beginName].SetString(keys.begin.DateString());
  if (!keys.end.IsEmpty()) request[endName].SetString(keys.end.DateString());
}

// The answers take the work server's fields only through the default device's update entries:
// without them a device gets rows that look like cases but carry no name, ID or accession. They
// still go (the device sees that cases exist), and the log names the setting that is missing.
void SayWhatLeavesAnswersBlank(const std::vector<LWorklistRow>& rows) {
  if (rows.empty()) return;
  const WideString device = LDcmWorklistParameter::kDefaultDevice;
  WideString missing;
  if (!LDcmWorklistParameter::GetParameter(device))
    missing = u"[Dicom Worklist\\Equipment] Name does not list " + device;
  else if (LDcmWorklistParameter::Current().UpdateEntries().empty())
    missing = u"[Dicom Worklist\\" + device + u"\\Update] has no entries";
  if (missing.empty()) return;
  Log(2, u"LWorklist", u"Worklist answers carry none of the work server's fields: DcmConfig.ini " + missing);
}

// One response per row, the last row first.
void AppendResponses(dicom::DIMSESetHandle& query, const std::vector<LWorklistRow>& rows, LWorklist::Responses& responses) {
  SayWhatLeavesAnswersBlank(rows);
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) responses.push_back(BuildWorklistResponse(query, *row));
}

// Runs one search, logging what it throws; responses appended before that stay. False when it threw.
template <typename Search>
bool Guarded(const char16_t* tag, Search search) {
  try {
    search();
    return true;
  } catch (const std::exception& e) {
    LogException(e, kSource, __LINE__);
  } catch (...) {
    Log(2, tag, u"An unknown exception error!");
  }
  return false;
}

// Why a web source's answer does not count as one; empty when it does. The service's own reason
// is what the host is shown.
WideString AnswerFailure(bool posted, LJSON& answer) {
  if (!posted) return u"无应答";
  if (answer.Get("code").GetInt() == 1) return WideString();
  const WideString info = answer.Get("info").GetString();
  return info.empty() ? WideString(u"应答无法识别") : info;
}

void Record(LWorklistOutcome& outcome, const WideString& source, const WideString& failure) {
  if (failure.empty())
    outcome.Answered(source);
  else
    outcome.Failed(source, failure);
}

// Consecutive items of one study make one row whose modality codes are joined.
void AppendStudyRows(dicom::DIMSESetHandle& identifier, LJSON& answer, LWorklist::Responses& responses) {
  std::vector<LWorklistRow> rows;
  WideString current;
  LJSON& list = answer.Get("list");
  for (LJSON* item = &list.First(); !item->IsEnd(); item = &item->Next()) {
    const WideString study = item->Get("StudyUIDFromStudyPart").GetString();
    if (study.empty()) continue;
    if (study != current) {
      LWorklist::GetInfoData(*item, rows.emplace_back());
      current = study;
    }
    LWorklist::GetCodeData(*item, rows.back());
  }
  AppendResponses(identifier, rows, responses);
}

}  // namespace

LWorklist::LWorklist(WideString url, LServiceConfig* config) : url_(std::move(url)), config_(config) {}

LWorklistOutcome LWorklist::FindCase(dicom::DIMSESetHandle* identifier, Responses& responses, LSocketParams* peer,
                                     const AnsiString& callingAeTitle, const AnsiString& modalityList,
                                     LDicomWorklistSCU* worklistScu) {
  LWorklistOutcome outcome;
  const Deadline whole = Clock::now() + kSearchBound;
  // The clinic's own worklist server stands in for every web source: it is asked once.
  if (worklistScu) {
    DicomServerFindCase(identifier, responses, *worklistScu, whole, outcome);
    return outcome;
  }
  const bool triage = GetUploadThread().LastAccount().accounttype == 4;
  const bool another = triage || !url_.empty();
  // The first source leaves the second at least half of the time.
  const Deadline first = another ? Clock::now() + kSearchBound / 2 : whole;
  SaasFindCase(identifier, responses, peer, callingAeTitle, modalityList, first, outcome);
  if (triage)
    ThridFindCase(identifier, responses, peer, callingAeTitle, modalityList, whole, outcome);
  else if (!url_.empty())
    FindCaseMiniPacs(identifier, responses, peer, callingAeTitle, modalityList, whole, outcome);
  return outcome;
}

void LWorklist::DicomServerFindCase(dicom::DIMSESetHandle* identifier, Responses& responses, LDicomWorklistSCU& scu,
                                    Deadline deadline, LWorklistOutcome& outcome) {
  constexpr char16_t kTag[] = u"LWorklist::DicomServerFindCase";
  bool queried = false;
  WideString why;
  const bool ran = Guarded(kTag, [&] {
    LDcmWorklistParameter::SelectDefault();
    const LDcmWorklistFilter filter = worklist::DeviceFilter(*identifier);
    LJSON answer;
    // Each wait on the server (the association, then the answers) takes at most half the time.
    // Every scheduled step comes, so that a study's steps are joined as the work server's are.
    queried = scu.Query(filter, answer, std::max(1000, LWorklist::MillisecondsUntil(deadline) / 2), true, &why);
    Log(0, kTag, u"患者信息 " + scu.Name() + u" response :" + answer.ToString());
    AppendStudyRows(*identifier, answer, responses);
  });
  // The cause is what the clinic can act on: the server not running, silent, no DICOM server, or
  // refusing this system's AE titles.
  const WideString unable = why.empty() ? WideString(u"无法查询") : u"无法查询：" + why;
  Record(outcome, u"Worklist 服务器(" + scu.Name() + u")", !ran ? WideString(u"查询异常") : queried ? WideString() : unable);
}

void LWorklist::SaasFindCase(dicom::DIMSESetHandle* identifier, Responses& responses, LSocketParams*, const AnsiString&,
                             const AnsiString&, Deadline, LWorklistOutcome& outcome) {
  constexpr char16_t kTag[] = u"LWorklist::SaasFindCase";
  bool asked = false;
  WideString failure;
  const bool ran = Guarded(kTag, [&] {
    LDcmWorklistParameter::SelectDefault();
    QueryKeys keys = worklist::ReadKeys(*identifier);
    const LAccountInfo account = GetUploadThread().LastAccount();
    if (!(account.isSaas && !account.clinicid.empty())) {
      Log(0, kTag, u"第三方对接 Worklist SCP 施工中....");
      return;
    }
    asked = true;
    LJSON request;
    request["clinicId"].SetString(account.clinicid);
    request["AETitle"].SetString(keys.stationAETitle);
    request["Modality"].SetString(ModalityMember(keys.modality));
    request["manufactory"].SetString(keys.manufacturer);
    request["AccessionNumber"].SetString(keys.accessionNumber);
    PatientIDMembers(request, keys.patientID);
    request["PatientName"].SetString(keys.patientName);
    request["PatientSex"].SetString(keys.patientSex);
    request["PatientAge"].SetString(keys.patientAge);
    DefaultDates(keys, true, kTag);
    DateMembers(request, keys, "studyDateTimeBegin", "studyDateTimeEnd");

    // One attempt of a few seconds, whatever the login's retries: the device waits for the answer.
    LJSON answer;
    WideString reason;
    const bool posted = GetUploadThread().PostOnce(request, answer, "/saastool/worklist?x=", &reason);
    Log(0, kTag, u"患者信息 request：" + request.ToString() + u" , response :" + answer.ToString());
    failure = posted || reason.empty() ? AnswerFailure(posted, answer) : reason;
    if (failure.empty()) AppendStudyRows(*identifier, answer, responses);
  });
  if (asked || !ran) Record(outcome, kClinicWorklist, ran ? failure : WideString(u"查询异常"));
}

void LWorklist::ThridFindCase(dicom::DIMSESetHandle* identifier, Responses& responses, LSocketParams* peer,
                              const AnsiString& callingAeTitle, const AnsiString&, Deadline deadline, LWorklistOutcome& outcome) {
  TriageSearch(u"LWorklist::ThridFindCase", false, identifier, responses, peer, callingAeTitle, deadline, outcome);
}

void LWorklist::FindCaseMiniPacs(dicom::DIMSESetHandle* identifier, Responses& responses, LSocketParams* peer,
                                 const AnsiString& callingAeTitle, const AnsiString&, Deadline deadline,
                                 LWorklistOutcome& outcome) {
  TriageSearch(u"LWorklist::FindCaseMiniPacs", true, identifier, responses, peer, callingAeTitle, deadline, outcome);
}

void LWorklist::TriageSearch(const char16_t* tag, bool miniPacs, dicom::DIMSESetHandle* identifier, Responses& responses,
                             LSocketParams* peer, const AnsiString& callingAeTitle, Deadline deadline, LWorklistOutcome& outcome) {
  WideString failure;
  const bool ran = Guarded(tag, [&] {
    const WideString address = peer ? WideString(peer->address) : WideString();
    Log(0, tag, u"Device Configuration:<Default>;Unknown device:" + address + u"-" + WideString(callingAeTitle));
    LDcmWorklistParameter::SelectDefault();
    QueryKeys keys = worklist::ReadKeys(*identifier);
    const LAccountInfo account = GetUploadThread().LastAccount();
    LJSON request;
    if (miniPacs)
      request["userGuid"].SetString(account.GUID);
    else
      request["SaasClinicId"].SetString(account.clinicid);
    request["Modality"].SetString(ModalityMember(keys.modality));
    PatientIDMembers(request, keys.patientID);
    request["PatientName"].SetString(keys.patientName);
    request["PatientSex"].SetString(keys.patientSex);
    request["PatientAge"].SetString(keys.patientAge);
    request["PatientNameEnglish"].SetString(WideString());
    DefaultDates(keys, false, tag);
    DateMembers(request, keys, "StudyDateTimeBegin", "StudyDateTimeEnd");

    LJSON answer;
    const bool posted =
        miniPacs ? PostUrl(request, answer, kTriagePath, deadline) : PostOVWork(request, answer, kTriagePath, deadline);
    Log(1, tag, u"患者信息 request：" + request.ToString() + u" , response :" + answer.ToString());
    failure = AnswerFailure(posted, answer);
    if (!failure.empty()) return;
    std::vector<LWorklistRow> rows;
    LJSON& list = answer.Get("list");
    for (LJSON* item = &list.First(); !item->IsEnd(); item = &item->Next()) GetInfoData(*item, rows.emplace_back(), Triage{});
    AppendResponses(*identifier, rows, responses);
  });
  const WideString source = miniPacs ? u"Mini PACS(" + url_ + u")" : WideString(kTriageList);
  Record(outcome, source, ran ? failure : WideString(u"查询异常"));
}
