// The worklist query of a device, answered from the clinic's worklist on the work server and from
// a triage list (work server or mini PACS), or from a remote worklist server through the worklist
// SCU while one is set up.
#include <exception>

#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/Tags.h"
#include "Strandel/DcmWorklistParameter.h"
#include "Strandel/UploadThread.h"
#include "Strandel/DicomWorklistSCU.h"
#include "Strandel/Worklist.h"
#include "Strandel/WorklistResponse.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/SocketParams.h"

namespace {

using namespace dicom::tag;
constexpr uint32_t kStepSequence = 0x00400100;
constexpr uint32_t kStationAETitle = 0x00400001;
constexpr uint32_t kStepStartDate = 0x00400002;
constexpr char16_t kTriagePath[] = u"/third/thirdpatienttriagelist";
// The source name under which exceptions of the searches are logged.
constexpr char kSource[] = "DicomWorklistSCP";

// The keys of one query, cleaned.
struct QueryKeys {
  WideString patientID, patientName, patientSex, patientAge, accessionNumber, manufacturer, modality, stationAETitle;
  LDateTime begin, end;  // 0: unset
};

WideString Text(LDicomElement* element) {
  if (!element || element->GetValueCount() <= 0) return WideString();
  element->First();
  return element->GetValue().ToWideString();
}

// Wildcards mean "any" to a device; the sources want the bare value.
WideString Cleaned(const WideString& value) { return value.Replace(u"*", u"").TrimRight(); }

LDateTime DateOf(LDicomElement* element) {
  const WideString text = element->GetValue().ToWideString();
  if (text.empty()) return LDateTime();
  const LDateTime date(text);
  return date.Status() == LDateTime::kValid && date.Value() > 0 ? date.Date() : LDateTime();
}

QueryKeys ReadKeys(dicom::DIMSESetHandle& query) {
  QueryKeys keys;
  keys.patientID = Cleaned(Text(query.FindElement(kPatientID)));
  keys.patientName = Cleaned(Text(query.FindElement(kPatientName)));
  keys.patientSex = Cleaned(Text(query.FindElement(kPatientSex)));
  keys.patientAge = Text(query.FindElement(kPatientAge));
  keys.accessionNumber = Cleaned(Text(query.FindElement(kAccessionNumber)));
  keys.manufacturer = Cleaned(Text(query.FindElement(kManufacturer)));
  LDicomElement* sequence = query.FindElement(kStepSequence);
  if (!sequence || sequence->GetChildCount() <= 0) return keys;
  LDicomElement* step = sequence->GetChildAt(0);
  keys.modality = Cleaned(Text(step->FindChild(kModality)));
  keys.stationAETitle = Cleaned(Text(step->FindChild(kStationAETitle)));
  LDicomElement* dates = step->FindChild(kStepStartDate);
  const int32_t count = dates ? dates->GetValueCount() : 0;
  if (count <= 0) return keys;
  dates->First();
  keys.begin = DateOf(dates);
  if (count == 2) {
    dates->Next();
    const LDateTime last = DateOf(dates);
    if (!last.IsEmpty()) keys.end = last.AddDays(1);
  }
  return keys;
}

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

// Runs one search, logging what it throws; responses appended before that stay.
template <typename Search>
void Guarded(const char16_t* tag, Search search) {
  try {
    search();
  } catch (const std::exception& e) {
    LogException(e, kSource, __LINE__);
  } catch (...) {
    Log(2, tag, u"An unknown exception error!");
  }
}

}  // namespace

LWorklist::LWorklist(WideString url, LServiceConfig* config) : url_(std::move(url)), config_(config) {}

void LWorklist::FindCase(dicom::DIMSESetHandle* identifier, Responses& responses, LSocketParams* peer,
                         const AnsiString& callingAeTitle, const AnsiString& modalityList, LDicomWorklistSCU* worklistScu) {
  SaasFindCase(identifier, responses, peer, callingAeTitle, modalityList, worklistScu);
  if (GetUploadThread().LastAccount().accounttype == 4)
    ThridFindCase(identifier, responses, peer, callingAeTitle, modalityList, worklistScu);
  else if (!url_.empty())
    FindCaseMiniPacs(identifier, responses, peer, callingAeTitle, modalityList, worklistScu);
}

void LWorklist::SaasFindCase(dicom::DIMSESetHandle* identifier, Responses& responses, LSocketParams*, const AnsiString&,
                             const AnsiString&, LDicomWorklistSCU* worklistScu) {
  constexpr char16_t kTag[] = u"LWorklist::SaasFindCase";
  Guarded(kTag, [&] {
    LDcmWorklistParameter::SelectDefault();
    QueryKeys keys = ReadKeys(*identifier);
    const LAccountInfo account = GetUploadThread().LastAccount();
    if (!(account.isSaas && !account.clinicid.empty()) && !worklistScu) {
      Log(0, kTag, u"第三方对接 Worklist SCP 施工中....");
      return;
    }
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

    LJSON answer;
    if (worklistScu)
      worklistScu->Execute(request, answer);
    else
      GetUploadThread().Post(request, answer, "/saastool/worklist?x=");
    Log(0, kTag, u"患者信息 request：" + request.ToString() + u" , response :" + answer.ToString());

    // Consecutive items of one study make one row whose modality codes are joined.
    std::vector<LWorklistRow> rows;
    WideString current;
    LJSON& list = answer.Get("list");
    for (LJSON* item = &list.First(); !item->IsEnd(); item = &item->Next()) {
      const WideString study = item->Get("StudyUIDFromStudyPart").GetString();
      if (study.empty()) continue;
      if (study != current) {
        GetInfoData(*item, rows.emplace_back());
        current = study;
      }
      GetCodeData(*item, rows.back());
    }
    AppendResponses(*identifier, rows, responses);
  });
}

void LWorklist::ThridFindCase(dicom::DIMSESetHandle* identifier, Responses& responses, LSocketParams* peer,
                              const AnsiString& callingAeTitle, const AnsiString&, LDicomWorklistSCU* worklistScu) {
  TriageSearch(u"LWorklist::ThridFindCase", false, identifier, responses, peer, callingAeTitle, worklistScu);
}

void LWorklist::FindCaseMiniPacs(dicom::DIMSESetHandle* identifier, Responses& responses, LSocketParams* peer,
                                 const AnsiString& callingAeTitle, const AnsiString&, LDicomWorklistSCU* worklistScu) {
  TriageSearch(u"LWorklist::FindCaseMiniPacs", true, identifier, responses, peer, callingAeTitle, worklistScu);
}

void LWorklist::TriageSearch(const char16_t* tag, bool miniPacs, dicom::DIMSESetHandle* identifier, Responses& responses,
                             LSocketParams* peer, const AnsiString& callingAeTitle, LDicomWorklistSCU* worklistScu) {
  Guarded(tag, [&] {
    const WideString address = peer ? WideString(peer->address) : WideString();
    Log(0, tag, u"Device Configuration:<Default>;Unknown device:" + address + u"-" + WideString(callingAeTitle));
    LDcmWorklistParameter::SelectDefault();
    QueryKeys keys = ReadKeys(*identifier);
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
    if (worklistScu)
      worklistScu->Execute(request, answer);
    else if (miniPacs)
      PostUrl(request, answer, kTriagePath);
    else
      PostOVWork(request, answer, kTriagePath);
    Log(1, tag, u"患者信息 request：" + request.ToString() + u" , response :" + answer.ToString());

    std::vector<LWorklistRow> rows;
    LJSON& list = answer.Get("list");
    for (LJSON* item = &list.First(); !item->IsEnd(); item = &item->Next()) GetInfoData(*item, rows.emplace_back(), Triage{});
    AppendResponses(*identifier, rows, responses);
  });
}
