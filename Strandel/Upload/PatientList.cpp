// Command 113: the patient search at the work server, answered with message 320.
#include "OVGeneral/OVHttpClient.h"
#include "PatientRecords.h"
#include "Strandel/Commands.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Log.h"

namespace {

constexpr char16_t kPatientListTag[] = u"LUploadThread::GetPatientList";

}  // namespace

// The account's kind picks the request. Clinic records are rebuilt one by one into a new message,
// while the other server's answer is completed in place and sent on itself. In both branches a
// code other than 1 is logged and ends the search without an Answer call.
void LUploadThread::GetPatientList(LCommandSlot& slot) {
  const LAccountInfo account = LastAccount();
  const WideString name = slot.Command->Get("Name").GetString();
  LOVHttpClient client(0, Config());
  LJSON request, answer;
  if (account.isSaas) {
    // Only this branch strips the wildcards, so "Smith*" is searched as "Smith"; the other request
    // carries the name as typed.
    const WideString cleaned = patientlist::WithoutWildcards(name);
    request["command"].SetString(WideString(u"/saastool/worklist"));
    request["clinicId"].SetString(account.clinicid);
    request["patientName"].SetString(cleaned);
    client.Post_Enc(request, answer);  // the answer's code decides
    Log(0, kPatientListTag, u"Search: " + cleaned);
    if (answer.Get("code").GetInt() != 1) {
      Log(2, kPatientListTag, u"/saastool/worklist fail, request: " + request.ToString() + u", response: " + answer.ToString());
      return;
    }
    LJSON message;
    message["command"].SetInt(cmd::kPatientList);
    LJSON& list = message["list"];
    // Lives for one search, so duplicates are recognised within a single answer only.
    std::map<WideString, WideString> added;
    LJSON& records = answer.Get("list");
    for (LJSON* record = &records.First(); !record->IsEnd(); record = &record->Next())
      ConvertSaasPatientInfo(*record, list, added);
    Answer(slot, message);
    return;
  }
  request["command"].SetString(WideString(u"/getpatbyname"));
  request["userID"].SetString(account.GUID);
  request["patName"].SetString(name);
  client.Post_Sign(request, answer);
  if (answer.Get("code").GetInt() != 1) {
    Log(2, kPatientListTag, u"Get Fail:" + answer.ToString());
    return;
  }
  LJSON& items = answer.Get("list");
  // Each item already has the server's fields; this adds the split birth date and replaces the age
  // where the birthday can be read.
  for (LJSON* item = &items.First(); !item->IsEnd(); item = &item->Next())
    SetBirthDate(*item, item->Get("patbirthday").GetString());
  // The answer becomes the message, so whatever else the server put in it goes along.
  answer["command"].SetInt(cmd::kPatientList);
  Answer(slot, answer);
}

void LUploadThread::ConvertSaasPatientInfo(LJSON& record, LJSON& list, std::map<WideString, WideString>& added) {
  patientlist::AddClinicRecord(record, list, added, CurrentYear());
}

void LUploadThread::SetBirthDate(LJSON& item, const WideString& birthday) const {
  patientlist::SetBirthDate(item, birthday, CurrentYear());
}

namespace patientlist {

WideString WithoutWildcards(const WideString& text) { return text.Replace(u"*", u"").Replace(u"%", u""); }

// Renames the clinic's fields to the keys the other branch's items use, such as patname and
// patage, so both kinds of account yield a similar list.
void AddClinicRecord(LJSON& record, LJSON& list, std::map<WideString, WideString>& added, int32_t currentYear) {
  const WideString patientName = record.Get("patientname").GetString();
  const WideString birthday = record.Get("birthday").GetString();
  const WideString patientAge = record.Get("patientage").GetString();
  const WideString patientSex = record.Get("patientsex").GetString();
  const WideString otherPatientId = record.Get("otherpatientid").GetString();
  const WideString patientId = record.Get("patientid").GetString();
  // Records with an empty other patient ID share one key, so only the first of them is listed.
  if (added.count(otherPatientId)) {
    Log(0, u"ConvertSaasPatientInfo", u"duplicate patient：" + patientName + u", otherpatientid: " + otherPatientId);
    return;
  }
  LJSON* item = list.AddItem();
  (*item)["patname"].SetString(WithoutWildcards(patientName));
  (*item)["patage"].SetString(patientAge.Replace(u"Y", u""));
  (*item)["patsex"].SetString(patientSex);
  (*item)["patguid"].SetString(otherPatientId);
  (*item)["patno"].SetString(patientId);
  // Comes after patage is set: a readable birthday overrides the clinic's age, and otherwise that
  // age stays, with "045Y" shown as "045".
  SetBirthDate(*item, birthday, currentYear);
  // The ID is what later records are checked against; the name stored with it is not read here.
  added[otherPatientId] = patientName;
  Log(0, u"ConvertSaasPatientInfo", u"Add patient list: " + patientName + u", otherpatientid: " + otherPatientId);
}

void SetBirthDate(LJSON& item, const WideString& birthday, int32_t currentYear) {
  if (birthday.empty()) return;
  const LDateTime date(birthday, LDateTime::kDateAndTime);
  // An empty or unreadable birthday leaves the item untouched, including an age it already has.
  if (date.Status() != LDateTime::kValid || date.IsEmpty()) return;
  // The age is the difference of the years alone: a birthday in 1980 gives 44 throughout 2024,
  // whatever the month and day.
  item["patage"].SetString(WideString(currentYear - date.GetYear()));
  LJSON& birth = item["BirthDate"];
  birth["year"].SetString(WideString(date.GetYear()));
  birth["month"].SetString(WideString(date.GetMonth()));
  birth["day"].SetString(WideString(date.GetDay()));
}

}  // namespace patientlist
