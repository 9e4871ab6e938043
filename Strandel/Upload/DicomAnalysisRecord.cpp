/*
 * Fills the JSON record of a DICOM object from two sources: values the caller worked out
 * beforehand, and elements read here from the data set through the text and date helpers.
 * NumberValue stands apart from that and reads one number out of an element that may hold several.
 */
#include "DicomAnalysisRecord.h"

#include <exception>

#include "DicomSet/Tags.h"
#include "Strandel/DicomText.h"
#include "Strandel/StudyFields.h"
#include "SysUtils/DateTime.h"

namespace analysis {

using namespace dicom::tag;

// The index counts from 0: with the values 0.5 and 0.7, index 1 gives 0.7 and index 2 gives 0. A
// caller cannot tell a stored 0 from a missing or unreadable value.
double NumberValue(LDicomElement* element, int32_t index) {
  if (element->IsEmpty() || index >= element->GetValueCount()) return 0;
  // Values are reached by stepping the element's own cursor, so it is rewound first.
  element->First();
  for (int32_t i = 0; i < index; ++i) element->Next();
  const LVariant value = element->GetValue();
  if (value.IsEmpty()) return 0;
  try {
    return value.ToDouble();
  } catch (const std::exception&) {
    return 0;  // not a number: no value
  }
}

void FillRecord(dicom::DataSetHandle& set, LJSON& info, const RecordValues& values) {
  info["fileSize"].SetUInt(values.fileSize);
  info["StudyUID"].SetString(values.study);
  info["SeriesUID"].SetString(values.series);
  info["SopUID"].SetString(values.sop);
  info["Modality"].SetString(values.modality);
  info["Manufacturer"].SetString(values.maker);
  info["BodyPart"].SetString(DicomText(set, kBodyPartExamined));
  info["PositionerType"].SetString(DicomText(set, kPositionerType));
  info["isAXIAL"].SetBool(values.isAxial);
  info["PatientName"].SetString(values.patientName);
  info["PatientSex"].SetString(PatientSexText(DicomText(set, kPatientSex)));
  info["PatientID"].SetString(PatientIDText(set));
  info["AccessionNumber"].SetString(AccessionNumberText(set));
  // Read once, for both the age and the birth date text.
  const LDateTime birthDate = DicomDateTime(set, kPatientBirthDate);
  info["PatientAge"].SetString(PatientAgeText(set, birthDate, values.currentYear));
  info["BirthDate"].SetString(birthDate.ToString());
  bool dated = false;
  const LDateTime studied = StudyDateTimeOf(set, &dated);
  // An object without any date is taken as made now.
  info["StudyDatetime"].SetString((dated ? studied : LDateTime::Now()).ToString());
}

}  // namespace analysis
