/*
 * Turns a JSON item of an answer into a row that maps upper-case field names to texts.
 * VisitMembers walks the item's members, applies the shared rules for age, accession number and
 * name, and passes the others to the handler of the GetInfoData overload in use. GetCodeData adds
 * the modality codes to the row separately. Fields stored with emplace keep the first value they
 * get, so member order matters when two members lead to the same field.
 */
#include <cmath>

#include "Strandel/Worklist.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/SysConfig.h"

namespace {

// Only the exact text "1" switches a rule on; a missing key reads as empty and leaves it off.
bool RuleOn(const char16_t* key) { return GetSystemSettings().ReadString(u"Dicom Worklist", key, u"") == u"1"; }

// With "isXXXPatAge" on, a non-empty age becomes three digits and "Y" (5 and 5Y give 005Y).
WideString AgeRule(const WideString& value) {
  if (value.empty() || !RuleOn(u"isXXXPatAge")) return value;
  WideString age;
  age.Format("%03dY", value.Replace(u"Y", u"").ToInt());
  return age;
}

// With "LimitAccessNoLenth" on, a non-empty accession number is replaced by the item's StudyID,
// cut to 9 characters when it is longer than 12.
WideString AccessionRule(LJSON& item, const WideString& value) {
  if (value.empty() || !RuleOn(u"LimitAccessNoLenth")) return value;
  WideString studyId = item.Get("StudyID").GetString().TrimRight();
  if (studyId.Length() > 12) studyId = studyId.Left(9);
  return studyId;
}

// Hours become whole days rounded up ("30HH" gives "2D"); minutes count as one day.
WideString EnglishAge(const WideString& value) {
  if (value.Contains(u"HH")) {
    const int32_t hours = value.Replace(u"HH", u"").ToInt();
    // Dividing by 24.0 keeps the fraction for ceil: 24HH gives 1D, 25HH gives 2D.
    return WideString(static_cast<int32_t>(std::ceil(hours / 24.0))) + u"D";
  }
  if (value.Contains(u"MM")) return u"1D";
  return value;
}

// Rules shared by both kinds of answer; true when the field was handled.
bool AddCommonField(LJSON& item, LWorklistRow& row, const WideString& name, const WideString& value) {
  if (name == u"PATIENTAGE") {
    row.emplace(name, AgeRule(value));
  } else if (name == u"ACCESSIONNUMBER") {
    row.emplace(name, AccessionRule(item, value));
  } else if (name == u"PATIENTNAME") {
    row.emplace(name, value.Length() == 1 ? value + u" " : value);
  } else {
    return false;
  }
  return true;
}

void LogRow(const LWorklistRow& row) {
  if (!LogLevelEnabled(2)) return;
  WideString text;
  for (const auto& [name, value] : row) text += name + u":" + value + u"|";
  Log(0, u"LWorklist::GetInfoData", text);
}

// An exception skips the remaining members and the log line, but fields already added stay in the
// row.
template <typename AddField>
void VisitMembers(LJSON& item, LWorklistRow& row, AddField addField) {
  try {
    for (LJSON* member = &item.First(); !member->IsEnd(); member = &member->Next()) {
      const WideString name = member->Name().UpperCase();
      const WideString value = member->GetString().TrimRight();
      if (!AddCommonField(item, row, name, value)) addField(name, value);
    }
    LogRow(row);
  }
  LOG_CATCH_ALL(u"LWorklist::GetInfoData")
}

}  // namespace

void LWorklist::GetInfoData(LJSON& item, LWorklistRow& row) {
  VisitMembers(item, row, [&row](const WideString& name, const WideString& value) {
    if (name == u"PATIENTAGEENGLISH") {
      row.emplace(name, EnglishAge(value));
    } else if (name == u"STUDYUIDFROMSTUDYPART") {
      // Assignment here and emplace below make this UID win in either order: it overwrites a
      // STUDYINSTANCEUID already stored, and one that comes later is ignored.
      if (!value.empty()) row[u"STUDYINSTANCEUID"] = value;
    } else if (name == u"STUDYINSTANCEUID") {
      if (!value.empty()) row.emplace(name, value);
    } else if (name != u"MODALITYCODE") {
      // MODALITYCODE is left to GetCodeData, which appends to the field; a value stored here would
      // run into its first code, "CT" and "CT" giving "CTCT;".
      row.emplace(name, value);
    }
  });
}

// The unnamed Triage argument only selects this overload.
void LWorklist::GetInfoData(LJSON& item, LWorklistRow& row, Triage) {
  VisitMembers(item, row, [&row](const WideString& name, const WideString& value) {
    if (name == u"PATIENTNO") {
      row.emplace(u"PATIENTID", value);
    } else if (name == u"STUDYID") {
      // One STUDYID fills three fields. It bypasses AccessionRule, which sees only members named
      // ACCESSIONNUMBER.
      row.emplace(u"ACCESSIONNUMBER", value);
      row.emplace(u"ACCESSIONID", value);
      row.emplace(u"STUDYID", value);
    } else if (name == u"STUDYUID") {
      row.emplace(u"STUDYINSTANCEUID", value);
    } else {
      row.emplace(name, value);
    }
  });
}

void LWorklist::GetCodeData(LJSON& item, LWorklistRow& row) {
  try {
    const WideString code = item.Get("ModalityCode").GetString();
    if (code.empty()) return;
    WideString& field = row[u"MODALITYCODE"];
    // Repeated calls on one row build a list: codes 11 and 12 give "11;12;". SetCodeSequenceValues
    // splits at the same semicolon.
    field += code + u";";
    if (LogLevelEnabled(3)) Log(0, u"LWorklist::GetCodeData", WideString(u"MODALITYCODE:") + field + u"|");
  }
  LOG_CATCH_ALL(u"LWorklist::GetCodeData")
}

LSysConfig& GetSystemSettings() {
  // Created on the first call and shared by later ones.
  static LSysConfig settings(LSysConfig::kSystem);
  return settings;
}
