/*
 * Flattens the tree of one worklist answer into a record. Walk descends to the elements without
 * children and hands each one's tag and trimmed text to Take, which picks the field by tag alone,
 * so the nesting around a value plays no part. The age rule runs last because it needs the birth
 * date, which may turn up anywhere in the answer. Nothing clears the record first, and date and
 * time are added to what it holds, so callers pass a fresh one for each answer.
 */
#include <cstdlib>

#include "DicomSet/DIMSESetHandle.h"
#include "SysUtils/Variant.h"
#include "WorklistIdentifier.h"

namespace dicomservice {

namespace {

// Answers nest a few levels at most; a deeper one is cut off here rather than recursed into.
constexpr int kMaxDepth = 16;

// The pointer leads into the caller's record, so Take can assign through it. A null result means
// the record has no plain text field for the tag, and Take then drops the value.
WideString* FieldOf(LDcmWorklistItem& item, uint32_t tag) {
  switch (tag) {
    case 0x00100020: return &item.PatientID;
    case 0x0020000D: return &item.StudyInstanceUID;
    case 0x00100010: return &item.PatientName;
    case 0x00100030: return &item.PatientBirthDate;
    case 0x00100040: return &item.PatientSex;
    case 0x00101010: return &item.PatientAge;
    case 0x00101030: return &item.PatientWeight;
    case 0x00101020: return &item.PatientSize;
    case 0x00104000: return &item.PatientComments;
    case 0x00080050: return &item.AccessionNumber;
    case 0x00101000: return &item.OtherPatientIDs;
    case 0x00101001: return &item.OtherPatientNames;
    case 0x00102203: return &item.PatientSexNeutered;
    case 0x00102201: return &item.PatientSpeciesDescription;
    case 0x00102292: return &item.PatientBreedDescription;
    case 0x00080090: return &item.ReferringPhysicianName;
    case 0x00081050: return &item.PerformingPhysicianName;
    case 0x00081060: return &item.NameOfPhysiciansReadingStudy;
    case 0x00081030: return &item.StudyDescription;
    case 0x00081080: return &item.AdmittingDiagnosesDescription;
    case 0x00102000: return &item.MedicalAlerts;
    case 0x00102110: return &item.ContrastAllergies;
    case 0x00080060: return &item.Modality;
    case 0x00400001: return &item.ScheduledStationAETitle;
    default: return nullptr;
  }
}

// Three tags compete for one field. Take lets the last non-empty one win, so a blank code value
// after a filled 0x00400007 does not wipe the protocol.
bool IsProtocolTag(uint32_t tag) { return tag == 0x00080100 || tag == 0x00321060 || tag == 0x00400007; }

void Take(LDcmWorklistItem& item, uint32_t tag, const WideString& text) {
  if (tag == 0x00400002 || tag == 0x00400003) {
    // Date and time arrive apart, in either order: both parts are kept in one date-time.
    const LDateTime sum = LDateTime(item.ScheduledDateTime, LDateTime::kDateAndTime) + LDateTime(text, LDateTime::kDateAndTime);
    // This text is parsed again when the other part arrives, so its format must stay readable with
    // kDateAndTime.
    item.ScheduledDateTime = sum.ToString();
  } else if (IsProtocolTag(tag)) {
    if (!text.empty()) item.Protocol = text;
  } else if (WideString* field = FieldOf(item, tag)) {
    *field = text;
  }
}

void Walk(LDicomElement* element, LDcmWorklistItem& item, int depth) {
  const int32_t children = element->GetChildCount();
  if (children <= 0) {
    // Text values arrive padded to even length; the padding is no part of the value.
    WideString text = element->GetValue().ToWideString();
    while (!text.empty() && text.back() == u' ') text.pop_back();
    Take(item, element->GetTag(), text);
    return;
  }
  // The test follows the leaf case, so a value at depth 16 is still taken and only its would-be
  // children are cut off.
  if (depth >= kMaxDepth) return;
  for (int32_t i = 0; i < children; ++i) Walk(element->GetChildAt(i), item, depth + 1);
}

// True for an empty text as well; the caller rules that out beforehand.
bool AllDigits(const WideString& text) {
  for (char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// A given age wins over the birth date and only gains a missing unit: "45" becomes "45Y", "045Y"
// stays. An empty age or "0" is worked out from the birth date, and stays as it is when that date
// is missing or invalid.
void ApplyAgeRule(LDcmWorklistItem& item, const LDateTime& today) {
  WideString& age = item.PatientAge;
  if (!age.empty() && age != u"0") {
    if (AllDigits(age)) age += u"Y";
    return;
  }
  const LDateTime birth(item.PatientBirthDate, LDateTime::kDateAndTime);
  if (birth.Status() != LDateTime::kValid || birth.IsEmpty()) return;
  const int days = (today - birth).ToInt();
  // Years count 365 days and months 30, in whole numbers: 800 days give "2Y", 364 days "12M" and
  // 20 days "20D".
  if (days / 365 != 0)
    age = WideString(days / 365) + u"Y";
  else if (days / 30 != 0)
    age = WideString(days / 30) + u"M";
  else
    age = WideString(days) + u"D";
}

}  // namespace

void ReadWorklistItem(dicom::DIMSESetHandle& answer, LDcmWorklistItem& item, const LDateTime& today) {
  const uint32_t count = answer.GetCount();
  for (uint32_t i = 0; i < count; ++i) Walk(answer.GetElementAt(i), item, 0);
  ApplyAgeRule(item, today);
}

}  // namespace dicomservice
