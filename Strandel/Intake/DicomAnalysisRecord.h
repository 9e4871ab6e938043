// The analysis record of one accepted object: the identity, patient and date members that the
// upload road reads, in the order the readers of the record expect.
#pragma once

#include <cstdint>

#include "DicomSet/DataSetHandle.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Strings.h"

namespace analysis {

// What the analysis decided before the record is written.
struct RecordValues {
  uint32_t fileSize;  // of the object as it arrived
  WideString study, series, sop, modality, maker;
  bool isAxial;
  WideString patientName;
  int32_t currentYear;  // patients' ages
  WideString account;   // the folder key of the account whose UIDs the object took
};

// Appends the CloudFlag, read before the analysis may refuse the object.
void FillCloudFlag(dicom::DataSetHandle& set, LJSON& info);

// Appends fileSize, the UIDs, Modality, Manufacturer, BodyPart, PositionerType, isAXIAL, the
// patient members, BirthDate, StudyDatetime and the account to the record.
void FillRecord(dicom::DataSetHandle& set, LJSON& info, const RecordValues& values);

// The record of an object the analysis accepted, read back from the object it stored (for one whose
// journal line was lost): the CloudFlag and FillRecord's members, what the analysis decided being in
// the object by then. An accepted CT image is an axial slice.
void FillStoredRecord(dicom::DataSetHandle& set, LJSON& info, uint32_t fileSize, int32_t currentYear);

// The value at index of the element as a number; 0 when the element, the value or a number is
// missing.
double NumberValue(LDicomElement* element, int32_t index);

}  // namespace analysis
