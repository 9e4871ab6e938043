#include "Strandel/WorklistResponse.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "DicomSet/Tags.h"
#include "DicomSet/ValueRecord.h"
#include "DicomSet/VR.h"
#include "Strandel/DcmWorklistParameter.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Log.h"
#include "SysUtils/Variant.h"

namespace {

using namespace dicom::tag;
using dicom::kItemTag;
constexpr uint32_t kScheduledDate = 0x00400002;
constexpr uint32_t kScheduledTime = 0x00400003;
constexpr uint32_t kRequestedProcedureCodes = 0x00321064;
constexpr uint32_t kScheduledProtocolCodes = 0x00400008;
constexpr uint32_t kCodeKeys[] = {0x00080100, 0x00080102, 0x00080103, 0x00080104};

// Copies the values of source into target, which has source's skeleton (same tags and nesting).
void CopyValues(LDicomElement* source, LDicomElement* target) {
  const int32_t children = source->GetChildCount();
  if (children > 0) {
    for (int32_t i = 0; i < children && i < target->GetChildCount(); ++i) CopyValues(source->GetChildAt(i), target->GetChildAt(i));
    return;
  }
  const int32_t count = source->GetValueCount();
  if (count <= 0) return;
  LVector<LVariant> values;
  source->First();
  for (int32_t i = 0; i < count; ++i) {
    values.push_back(source->GetValue());
    source->Next();
  }
  target->SetValues(values);
}

dicom::DIMSESetHandle* CopyOf(dicom::DIMSESetHandle& query) {
  auto* response = new dicom::DIMSESetHandle(query, "");
  for (uint32_t i = 0; i < query.GetCount() && i < response->GetCount(); ++i) {
    LDicomElement* source = query.GetElementAt(i);
    CopyValues(source, response->GetElementAt(i));
  }
  return response;
}

// Scheduled date and time are written as their parts of a "y-m-d h:m:s" text; a case without a
// readable one leaves them empty (the zero date would schedule it in 1899).
void SetText(LDicomElement* element, const WideString& value) {
  const uint32_t tag = element->GetTag();
  if (tag == kScheduledDate || tag == kScheduledTime) {
    const LDateTime when(value, LDateTime::kDateAndTime);
    const bool readable = !value.TrimRight().empty() && when.Status() == LDateTime::kValid && when.Value() > 0;
    const WideString compact = readable ? when.CompactString() : WideString();
    const WideString part = compact.empty() ? WideString() : tag == kScheduledDate ? compact.Left(8) : compact.Right(6);
    element->SetValue(LVariant(part));
    return;
  }
  element->SetValue(LVariant(value));
}

// The values of (0008,0005): the configured value may arrive as one text with backslashes or as
// separate values.
std::vector<WideString> CharsetValues(dicom::DIMSESetHandle& response) {
  std::vector<WideString> values;
  LDicomElement* charset = response.FindElement(kSpecificCharacterSet);
  if (!charset) return values;
  charset->First();
  for (int32_t i = 0; i < charset->GetValueCount(); ++i, charset->Next()) values.push_back(charset->GetValue().ToWideString());
  return values;
}

// A Chinese name in an ISO 2022 answer travels as GB 2312 behind ESC $ ) A, like every other text
// field: the data set's encoder designates the set at the start of every component that holds
// such characters, in every "="-group (a character outside GB 2312 becomes "?"). The name returns
// to ASCII with ESC ( B when its written bytes end in GB 2312; one that ends in ASCII, a "?" for a
// character outside GB 2312 included, has it active already, and a return there would stand alone.
WideString PatientNameText(dicom::DIMSESetHandle& response, const WideString& name) {
  bool iso2022 = false;
  for (const WideString& value : CharsetValues(response)) iso2022 |= value.UpperCase().Contains(u"ISO 2022");
  if (!iso2022) return name;
  const WideString trimmed = name.TrimRight();
  if (trimmed.empty() || trimmed.back() < 0x80) return trimmed;
  // A lone half of a surrogate pair has no GB 2312 bytes either.
  const std::string last = codepage::Encode(codepage::kGB2312Euc, std::u16string_view(trimmed).substr(trimmed.size() - 1));
  const bool endsInGB2312 = !last.empty() && static_cast<unsigned char>(last[0]) >= 0x80;
  return endsInGB2312 ? trimmed + u"\x1b(B" : trimmed;
}

// (0008,0005) as the parameter set gives it: one text whose backslashes separate the values, so
// that the data set's encoder sees each term.
void SetCharacterSet(LDicomElement* element, const WideString& text) {
  std::vector<WideString> terms;
  text.Split(terms, u'\\');
  LVector<LVariant> values;
  for (const WideString& term : terms) values.push_back(LVariant(term));
  element->SetValues(values);
}

// ISO 2022 IR 58 holds GB 2312 alone: a case with a character beyond it (喆, 䶮) would reach the
// device as "?". Such a response goes in GB18030 instead, declared in its own (0008,0005).
bool NeedsWiderThanGb2312(dicom::DIMSESetHandle& response, const LWorklistRow& row) {
  bool gb2312 = false;
  for (const WideString& value : CharsetValues(response)) gb2312 |= value.UpperCase().Contains(u"ISO 2022 IR 58");
  if (!gb2312) return false;
  for (const auto& [name, value] : row) {
    if (std::none_of(value.begin(), value.end(), [](char16_t c) { return c >= 0x80; })) continue;
    if (codepage::Decode(codepage::kGB2312Euc, codepage::Encode(codepage::kGB2312Euc, value)) != std::u16string(value)) return true;
  }
  return false;
}

WideString ValueOf(dicom::DIMSESetHandle& response, const LWorklistRow& row, const LStringList& fields) {
  WideString value;
  for (uint32_t i = 0; i < fields.Count(); ++i) {
    const WideString& token = fields[i];
    if (!token.Contains(u"DB_")) {
      value += token;
      continue;
    }
    const auto field = row.find(token.Replace(u"DB_", u"").UpperCase());
    if (field == row.end()) continue;
    value += token.UpperCase() == u"DB_PATIENTNAME" ? PatientNameText(response, field->second) : field->second;
  }
  return value;
}

void HandOn(LDicomElement* element, const LVector<uint32_t>& path, uint32_t index, const WideString& value, uint32_t codeSequence) {
  if (element->GetTag() == codeSequence)
    SetCodeSequenceValues(element, path, index, value);
  else
    SetNestedValue(element, path, index, value);
}

// Creates the members of an update path in the first item of its top-level sequence.
void InsertMissing(dicom::DIMSESetHandle& response, const LVector<uint32_t>& path) {
  if (path.size() < 2) return;
  LDicomElement* sequence = response.FindElement(path[0]);
  if (!sequence || sequence->GetChildCount() == 0) return;
  LDicomElement* item = sequence->GetChildAt(0);
  for (size_t i = 1; i < path.size(); ++i) item->GetChild(path[i]);
}

}  // namespace

void ApplyRowToResponse(dicom::DIMSESetHandle& response, const LWorklistRow& row, const LVector<uint32_t>& path, const LStringList& fields) {
  const WideString value = ValueOf(response, row, fields);
  if (path.size() == 1 && path[0] == kSpecificCharacterSet) {
    if (LDicomElement* charset = response.FindElement(kSpecificCharacterSet)) SetCharacterSet(charset, value);
    return;
  }
  if (path.size() == 1) {
    for (uint32_t i = 0; i < response.GetCount(); ++i) {
      LDicomElement* element = response.GetElementAt(i);
      if (element->GetTag() == path[0]) SetText(element, value);
    }
    return;
  }
  uint32_t p = 0;
  for (uint32_t i = 0; i < response.GetCount(); ++i) {
    LDicomElement* element = response.GetElementAt(i);
    if (element->GetTag() != path[p]) continue;
    ++p;
    HandOn(element, path, p, value, kRequestedProcedureCodes);
  }
}

void SetNestedValue(LDicomElement* sequence, const LVector<uint32_t>& path, uint32_t index, const WideString& value) {
  for (int32_t i = 0; i < sequence->GetChildCount(); ++i) {
    LDicomElement* item = sequence->GetChildAt(i);
    for (int32_t j = 0; j < item->GetChildCount(); ++j) {
      LDicomElement* child = item->GetChildAt(j);
      if (child->GetTag() != path[index]) continue;
      if (child->GetChildCount() > 0) {
        ++index;
        HandOn(child, path, index, value, kScheduledProtocolCodes);
      } else if (child->GetVR() != dicom::vr::SQ) {
        SetText(child, value);
      }
      break;
    }
  }
}

void SetCodeSequenceValues(LDicomElement* sequence, const LVector<uint32_t>& path, uint32_t index, const WideString& value) {
  std::vector<WideString> parts;
  value.Split(parts, u';');
  if (sequence->GetChildCount() <= 1 && parts.size() >= 2) {
    if (sequence->GetChildCount() == 0) sequence->AddChild(kItemTag);
    for (size_t i = 1; i < parts.size(); ++i) {
      LDicomElement* item = sequence->AddChild(kItemTag);
      for (uint32_t tag : kCodeKeys) item->GetChild(tag);
    }
  }
  for (size_t i = 0; i < parts.size() && static_cast<int32_t>(i) < sequence->GetChildCount(); ++i)
    sequence->GetChildAt(static_cast<int32_t>(i))->GetChild(path[index])->SetValue(LVariant(parts[i]));
}

dicom::DIMSESetHandle* BuildWorklistResponse(dicom::DIMSESetHandle& query, const LWorklistRow& row, const LDcmWorklistParameter& set) {
  std::unique_ptr<dicom::DIMSESetHandle> response(CopyOf(query));
  if (set.InsertStatus())
    for (const LDcmWorklistEntry& entry : set.UpdateEntries()) InsertMissing(*response, entry.path);
  for (const LDcmWorklistEntry& entry : set.DeleteEntries())
    if (entry.path.size() == 1) response->RemoveElement(entry.path[0]);
  for (const LDcmWorklistEntry& entry : set.UpdateEntries()) {
    if (entry.path.empty() || entry.path[0] != kSpecificCharacterSet) continue;
    for (uint32_t i = 0; i < entry.fields.Count(); ++i) SetCharacterSet(response->GetElement(kSpecificCharacterSet), entry.fields[i]);
  }
  const bool widened = NeedsWiderThanGb2312(*response, row);
  if (widened) {
    SetCharacterSet(response->GetElement(kSpecificCharacterSet), u"GB18030");
    Log(1, u"BuildWorklistResponse", u"A character beyond GB 2312: the response goes in GB18030, case " +
                                         (row.count(u"PATIENTID") ? row.at(u"PATIENTID") : WideString()));
  }
  for (const LDcmWorklistEntry& entry : set.UpdateEntries()) {
    if (widened && entry.path.size() == 1 && entry.path[0] == kSpecificCharacterSet) continue;
    ApplyRowToResponse(*response, row, entry.path, entry.fields);
  }
  return response.release();
}

dicom::DIMSESetHandle* BuildWorklistResponse(dicom::DIMSESetHandle& query, const LWorklistRow& row) {
  return BuildWorklistResponse(query, row, LDcmWorklistParameter::Current());
}
