/*
 * Turns a worklist filter into the keys of a query. A filter text that is set becomes a matching
 * key, while an empty one leaves its element in place without a value, so the attribute is still
 * asked for. BuildWorklistIdentifier settles the character set first, then adds the top-level
 * keys, one item of step keys under 0x00400100 and a code item under 0x00321064. DateKeyValues is
 * also open to callers outside and does the splitting for SetDateRange.
 */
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

void SetText(LDicomElement* element, const WideString& text) {
  if (!text.empty()) element->SetValue(LVariant(text));
}

// An empty text becomes an empty value instead of going through the date parser, which keeps the
// open side of a range open.
LVariant DateValue(const WideString& text) {
  if (text.empty()) return LVariant("");
  return LVariant(LDateTime(text, LDateTime::kDateAndTime).Date());
}

}  // namespace

// The first dash is the range mark, so the dates themselves must be written without dashes.
// "20261201" gives one value, "20261201-" gives the date and an empty value, and "-20261205" gives
// an empty value and the date.
LVector<LVariant> DateKeyValues(const WideString& text) {
  const size_t dash = text.find(u'-');
  if (dash == WideString::npos) return LVector<LVariant>{DateValue(text)};
  return LVector<LVariant>{DateValue(text.substr(0, dash)), DateValue(text.substr(dash + 1))};
}

namespace {

// The scheduled date key: as the device sent it, else one date, a range of two, or empty
// (universal matching).
void SetDateRange(LDicomElement* element, const LDcmWorklistFilter& filter) {
  if (!filter.ScheduledDates.empty()) {
    element->SetValues(DateKeyValues(filter.ScheduledDates));
    return;
  }
  const WideString& begin = filter.BeginDate;
  const WideString& end = filter.EndDate;
  if (begin.empty() && end.empty()) return;
  const LDateTime from = LDateTime(begin, LDateTime::kDateAndTime).Date();
  // A begin date alone asks for that single day, not for a range open to the future; only an end
  // date makes two values.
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


// The list holds the same filter texts that BuildWorklistIdentifier passes to SetText. A text key
// added there belongs here too, or its non-ASCII characters would not bring about the UTF-8
// declaration.
bool BeyondAscii(const LDcmWorklistFilter& filter) {
  for (const WideString* text : {&filter.AccessionNumber, &filter.PatientID, &filter.PatientName, &filter.PatientSex,
                                 &filter.Manufacturer, &filter.Modality, &filter.ScheduledStationAETitle})
    for (char16_t c : *text)
      if (c >= 0x80) return true;
  return false;
}

}  // namespace

void BuildWorklistIdentifier(dicom::DIMSESetHandle& identifier, const LDcmWorklistFilter& filter, const AnsiString& charset) {
  // Texts are encoded in the declared set when the data set is written; a server cannot match a
  // name whose bytes come without one.
  const AnsiString declared = !charset.empty() ? charset : BeyondAscii(filter) ? AnsiString("ISO_IR 192") : AnsiString();
  // The element is added even when nothing is declared; it then goes out without a value.
  LDicomElement* charsetKey = identifier.AddElement(0x00080005);
  if (!declared.empty()) charsetKey->SetValue(LVariant(declared));
  SetText(identifier.AddElement(0x00080050), filter.AccessionNumber);
  SetText(identifier.AddElement(0x00100020), filter.PatientID);
  SetText(identifier.AddElement(0x00100010), filter.PatientName);
  SetText(identifier.AddElement(0x00100040), filter.PatientSex);
  SetText(identifier.AddElement(0x00080070), filter.Manufacturer);
  for (uint32_t tag : kEmptyKeys) identifier.AddElement(tag);

  // The step keys must hang under this one item, because the peer matches them inside the sequence
  // and not at the top level.
  LDicomElement* step = identifier.AddElement(0x00400100)->AddChild(kItemTag);
  SetText(step->AddChild(0x00080060), filter.Modality);
  step->AddChild(0x00321070);
  SetDateRange(step->AddChild(0x00400002), filter);
  for (uint32_t tag : {0x00400003u, 0x00400009u, 0x00400012u, 0x00400020u, 0x00400007u}) step->AddChild(tag);
  SetText(step->AddChild(0x00400001), filter.ScheduledStationAETitle);
  step->AddChild(0x00400006);
  AddCodeItem(step->AddChild(0x00400008));

  AddCodeItem(identifier.AddElement(0x00321064));
}

}  // namespace dicomservice
