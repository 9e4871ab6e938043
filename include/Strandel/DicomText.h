// The text of one element of a data set without the padding of its value; empty when the element
// is missing or has no value.
#pragma once

#include <cstdint>

#include "DicomSet/DataSetHandle.h"
#include "SysUtils/Strings.h"

inline WideString DicomText(dicom::DataSetHandle& set, uint32_t tag) {
  LDicomElement* element = set.FindElement(tag);
  return element && !element->IsEmpty() ? element->GetValue().ToWideString().TrimRight() : WideString();
}
