// The patient and study values that both the object analysis and the host's file check derive from
// a data set in the same way.
#pragma once

#include <cstdint>

#include "SysUtils/DateTime.h"
#include "SysUtils/Strings.h"

namespace dicom {
class DataSetHandle;
}

// The study's date-time: the study date with the acquisition (else study) time, or else the
// content date-time; a later series date-time wins, and a later acquisition date only with its
// time. dated (when given) tells whether the object has a study, series or acquisition date.
LDateTime StudyDateTimeOf(dicom::DataSetHandle& set, bool* dated = nullptr);
// "男" or "女" from the first letter of a Patient's Sex value, else empty.
WideString PatientSexText(const WideString& value);
// The age in years: from the birth date when there is one (currentYear minus its year), else the
// Patient's Age value without its "Y"; empty when there is neither.
WideString PatientAgeText(dicom::DataSetHandle& set, const LDateTime& birthDate, int32_t currentYear);
// The Patient ID without "*" and trailing blanks.
WideString PatientIDText(dicom::DataSetHandle& set);
// The Accession Number; one shorter than 5 characters is no real order number and is replaced by a
// new unique number.
WideString AccessionNumberText(dicom::DataSetHandle& set);
// True when a value of (0008,0005) names ISO 2022 IR 87.
bool NamesJisX0208(dicom::DataSetHandle& set);
