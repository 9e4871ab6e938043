#include "WorklistIdentifier.h"

#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/ValueRecord.h"
#include "SysUtils/Variant.h"

namespace dicomservice {

namespace {

using dicom::kItemTag;

// Return keys without a value: the peer fills them in its answers.
constexpr uint32_t kEmptyKeys[] = {
    0x00080080, 0x00080090, 0x00081050, 0x00081060, 0x00081030, 0x00101000, 0x00101001, 0x00100030, 0x00101010,
    0x00101020, 0x00101030, 0x00102110, 0x00102000, 0x0020000D, 0x00321032, 0x00321033, 0x00380010, 0x00380050,
    0x00380300, 0x00380400, 0x00380500, 0x00102201, 0x00102203, 0x00102292, 0x00102297, 0x00102298, 0x00401001,
    0x00401002, 0x00401003, 0x00401004, 0x00401006, 0x00401400, 0x00321060,
};
constexpr uint32_t kCodeKeys[] = {0x00080100, 0x00080102, 0x00080103, 0x00080104};

void SetText(LDicomElement* element, const AnsiString& text) {
  if (!text.empty()) element->SetValue(LVariant(text));
}

// The scheduled date key: one date, a range of two, or empty (universal matching).
void SetDateRange(LDicomElement* element, const WideString& begin, const WideString& end) {
  if (begin.empty() && end.empty()) return;
  const LDateTime from = LDateTime(begin, LDateTime::kDateAndTime).Date();
  if (end.empty()) {
    element->SetValue(LVariant(from));
    return;
  }
  const LDateTime to = LDateTime(end, LDateTime::kDateAndTime).Date();
  element->SetValues(LVector<LVariant>{begin.empty() ? LVariant("") : LVariant(from), LVariant(to)});
}

void AddCodeItem(LDicomElement* sequence) {
  LDicomElement* item = sequence->AddChild(kItemTag);
  for (uint32_t tag : kCodeKeys) item->AddChild(tag);
}

}  // namespace

void BuildWorklistIdentifier(dicom::DIMSESetHandle& identifier, const LDcmWorklistFilter& filter, const AnsiString& charset) {
  SetText(identifier.AddElement(0x00080005), charset);
  SetText(identifier.AddElement(0x00080050), AnsiString(filter.AccessionNumber));
  SetText(identifier.AddElement(0x00100020), AnsiString(filter.PatientID));
  SetText(identifier.AddElement(0x00100010), AnsiString(filter.PatientName));
  SetText(identifier.AddElement(0x00100040), AnsiString(filter.PatientSex));
  SetText(identifier.AddElement(0x00080070), AnsiString(filter.Manufacturer));
  for (uint32_t tag : kEmptyKeys) identifier.AddElement(tag);

  LDicomElement* step = identifier.AddElement(0x00400100)->AddChild(kItemTag);
  SetText(step->AddChild(0x00080060), AnsiString(filter.Modality));
  step->AddChild(0x00321070);
  SetDateRange(step->AddChild(0x00400002), filter.BeginDate, filter.EndDate);
  for (uint32_t tag : {0x00400003u, 0x00400009u, 0x00400012u, 0x00400020u, 0x00400007u}) step->AddChild(tag);
  SetText(step->AddChild(0x00400001), AnsiString(filter.ScheduledStationAETitle));
  step->AddChild(0x00400006);
  AddCodeItem(step->AddChild(0x00400008));

  AddCodeItem(identifier.AddElement(0x00321064));
}

}  // namespace dicomservice
