/*
 * Pulls the matching keys out of a query data set: patient, accession and manufacturer from its
 * top level, modality, station and dates from the first item of the step sequence. Both readers
 * return early when there is no such item, leaving the step's keys unset. An absent element gives
 * an empty text, so a missing key and an empty one look alike to the caller.
 */
#include "WorklistQueryKeys.h"

#include <string>

#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/Tags.h"
#include "SysUtils/Variant.h"

namespace worklist {

namespace {

using namespace dicom::tag;
constexpr uint32_t kStepSequence = 0x00400100;
constexpr uint32_t kStationAETitle = 0x00400001;
constexpr uint32_t kStepStartDate = 0x00400002;

// Accepts null, so a lookup's result can go straight in. It moves the element's cursor to the
// first value and reads that one only.
WideString Text(LDicomElement* element) {
  if (!element || element->GetValueCount() <= 0) return WideString();
  element->First();
  return element->GetValue().ToWideString();
}

// Wildcards mean "any" to a device; the web sources want the bare value.
WideString Cleaned(const WideString& value) { return value.Replace(u"*", u"").TrimRight(); }

// Reads the value the cursor stands on, so the caller must call First or Next before it and must
// not pass null. Empty, unreadable or zero dates all give the unset date.
LDateTime DateOf(LDicomElement* element) {
  const WideString text = element->GetValue().ToWideString();
  if (text.empty()) return LDateTime();
  const LDateTime date(text);
  return date.Status() == LDateTime::kValid && date.Value() > 0 ? date.Date() : LDateTime();
}

LDicomElement* FirstStep(dicom::DIMSESetHandle& query) {
  LDicomElement* sequence = query.FindElement(kStepSequence);
  return sequence && sequence->GetChildCount() > 0 ? sequence->GetChildAt(0) : nullptr;
}

// The date key's text as it travelled ("20261201", "20261201-", "-20261205", "a-b"): its bytes
// are plain ASCII digits and the range's hyphen.
WideString DateKeyAsSent(LDicomElement* dates) {
  if (!dates || !dates->GetData() || dates->GetDataLength() == 0) return WideString();
  // The raw bytes carry their own length and may end in padding: DICOM values have even length, so
  // the nine characters of "20261201-" travel with a trailing space, which the loop removes.
  std::string text(reinterpret_cast<const char*>(dates->GetData()), dates->GetDataLength());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return WideString(AnsiString(text.c_str()));
}

}  // namespace

QueryKeys ReadKeys(dicom::DIMSESetHandle& query) {
  QueryKeys keys;
  keys.patientID = Cleaned(Text(query.FindElement(kPatientID)));
  keys.patientName = Cleaned(Text(query.FindElement(kPatientName)));
  keys.patientSex = Cleaned(Text(query.FindElement(kPatientSex)));
  keys.patientAge = Text(query.FindElement(kPatientAge));
  keys.accessionNumber = Cleaned(Text(query.FindElement(kAccessionNumber)));
  keys.manufacturer = Cleaned(Text(query.FindElement(kManufacturer)));
  LDicomElement* step = FirstStep(query);
  if (!step) return keys;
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
    // The end is exclusive: 20261201 and 20261205 give an end of 20261206, which keeps the whole
    // last day inside. An unset last date must skip AddDays, or the open range would gain a false
    // end.
    if (!last.IsEmpty()) keys.end = last.AddDays(1);
  }
  return keys;
}

LDcmWorklistFilter DeviceFilter(dicom::DIMSESetHandle& query) {
  LDcmWorklistFilter filter;
  filter.PatientID = Text(query.FindElement(kPatientID)).TrimRight();
  filter.PatientName = Text(query.FindElement(kPatientName)).TrimRight();
  filter.PatientSex = Text(query.FindElement(kPatientSex)).TrimRight();
  filter.AccessionNumber = Text(query.FindElement(kAccessionNumber)).TrimRight();
  filter.Manufacturer = Text(query.FindElement(kManufacturer)).TrimRight();
  LDicomElement* step = FirstStep(query);
  if (!step) return filter;
  filter.Modality = Text(step->FindChild(kModality)).TrimRight();
  filter.ScheduledStationAETitle = Text(step->FindChild(kStationAETitle)).TrimRight();
  // Text would return the first value alone and lose the rest of a range, so the dates are taken
  // from the bytes.
  filter.ScheduledDates = DateKeyAsSent(step->FindChild(kStepStartDate));
  return filter;
}

}  // namespace worklist
