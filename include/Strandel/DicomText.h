// Values of one element of a data set as the upload code reads them: its text without the padding
// of the value, or its date or time; empty when the element is missing or has no value.
#pragma once

#include <cstdint>

#include "DicomSet/DataSetHandle.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Strings.h"

inline WideString DicomText(dicom::DataSetHandle& set, uint32_t tag) {
  LDicomElement* element = set.FindElement(tag);
  return element && !element->IsEmpty() ? element->GetValue().ToWideString().TrimRight() : WideString();
}

// The date or time of day of a DA or TM element; the zero date-time when the element is missing,
// empty or unparsable.
inline LDateTime DicomDateTime(dicom::DataSetHandle& set, uint32_t tag) {
  LDicomElement* element = set.FindElement(tag);
  if (!element || element->IsEmpty()) return LDateTime();
  const LVariant value = element->GetValue();
  return value.variant.vt == VT_DATE ? LDateTime(value.variant.date) : LDateTime();
}
