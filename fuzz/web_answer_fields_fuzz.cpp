// What the library takes out of the work server's answers, on arbitrary text read as the JSON
// answer (UTF-8). The first byte chooses the answer:
// - a worklist search: each item of "list" made a worklist row with its modality codes, and each
//   made a row of the triage search;
// - a patient search: each record of "list" made an item of the patient list (message 320), and
//   each item's birthday of the personal search made its ages;
// - a login: the clinic account's members and the work-server address of the base information,
//   checked as the login does before it is kept;
// - the cloud-storage parameters: "list" read into a parameter block.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <vector>

#include "OVGeneral/CloudParameters.h"
#include "QuietLogSink.h"
#include "Strandel/Upload/PatientRecords.h"
#include "Strandel/Login/WorkServerUrl.h"
#include "Strandel/Worklist.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"

namespace {

constexpr int32_t kYear = 2025;

void WorklistRows(LJSON& list) {
  std::vector<LWorklistRow> rows;
  for (LJSON* item = &list.First(); !item->IsEnd(); item = &item->Next()) {
    LWorklist::GetInfoData(*item, rows.emplace_back());
    LWorklist::GetCodeData(*item, rows.back());
    LWorklist::GetInfoData(*item, rows.emplace_back(), LWorklist::Triage{});
  }
}

void PatientList(LJSON& list) {
  LJSON clinicList;
  std::map<WideString, WideString> added;
  for (LJSON* record = &list.First(); !record->IsEnd(); record = &record->Next()) {
    patientlist::AddClinicRecord(*record, clinicList, added, kYear);
    patientlist::SetBirthDate(*record, record->Get("patbirthday").GetString(), kYear);
  }
  (void)clinicList.ToString();
}

void Login(LJSON& answer) {
  (void)answer.Get("code").GetInt();
  (void)answer.Get("info").GetString();
  LJSON& list = answer.Get("list");
  for (const char* member : {"userguid", "username", "chainid", "clinicid", "clinicname", "doctorid", "doctormobile"})
    (void)list.Get(member).GetString();
  (void)list.Get("accounttype").GetInt();
  (void)IsWorkServerUrl(AnsiString(list.Get("busidomain").GetString()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  SetLogSink(&quiet);
  if (size < 1 || size > 0x20000) return 0;
  WideString text;
  text.AssignUtf8(reinterpret_cast<const char*>(data + 1), static_cast<int32_t>(size - 1));
  try {
    LJSON answer;
    if (!answer.Load(text)) return 0;
    switch (data[0] & 3) {
      case 0: WorklistRows(answer.Get("list")); break;
      case 1: PatientList(answer.Get("list")); break;
      case 2: Login(answer); break;
      default: {
        LOSSParam block;
        ReadCloudParameters(answer.Get("list"), block);
      }
    }
  } catch (const std::exception&) {
    // Refused input is the expected outcome for most of it.
  }
  return 0;
}
