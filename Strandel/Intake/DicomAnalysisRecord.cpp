/*
 * Fills the JSON record of an object from its data set and from what the caller has already
 * decided. The cloud flag and the analysis members are written by separate calls, because the flag
 * has to be there even when the object is refused later. FillStoredRecord makes both calls for an
 * object read back from storage, flag first as in the analysis.
 */
#include "DicomAnalysisRecord.h"

#include <exception>

#include "DicomSet/Tags.h"
#include "Strandel/DicomText.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/StudyFields.h"
#include "SysUtils/DateTime.h"

namespace analysis {

using namespace dicom::tag;

namespace {
// Where the maker's own cloud marks its objects.
constexpr uint32_t kCloudFlag = 0x00390005;
}  // namespace

void FillCloudFlag(dicom::DataSetHandle& set, LJSON& info) {
  LReceivedObject cloud;
  cloud.CloudFlag = DicomText(set, kCloudFlag);
  cloud.ToJSON(info, LReceivedObject::kCloudFlag);
}

// Moves the element's own cursor, so a caller stepping through the same element loses its place.
// Index 1 of a spacing 0.2, 0.3 takes one Next and gives 0.3; a result of 0 may be a real zero or
// a missing value.
double NumberValue(LDicomElement* element, int32_t index) {
  if (element->IsEmpty() || index >= element->GetValueCount()) return 0;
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
  LReceivedObject record;
  record.fileSize = values.fileSize;
  record.StudyUID = values.study;
  record.SeriesUID = values.series;
  record.SopUID = values.sop;
  record.Modality = values.modality;
  record.Manufacturer = values.maker;
  record.BodyPart = DicomText(set, kBodyPartExamined);
  record.PositionerType = DicomText(set, kPositionerType);
  record.isAXIAL = values.isAxial;
  // Comes from the caller because the analysis may have decoded the name without writing it back
  // to the set.
  record.PatientName = values.patientName;
  record.PatientSex = PatientSexText(DicomText(set, kPatientSex));
  record.PatientID = PatientIDText(set);
  record.AccessionNumber = AccessionNumberText(set);
  const LDateTime birthDate = DicomDateTime(set, kPatientBirthDate);
  // Takes the parsed birth date, so age and BirthDate rest on the same reading.
  record.PatientAge = PatientAgeText(set, birthDate, values.currentYear);
  record.BirthDate = birthDate.ToString();
  bool dated = false;
  const LDateTime studied = StudyDateTimeOf(set, &dated);
  // An object without any date is taken as made now.
  record.StudyDatetime = (dated ? studied : LDateTime::Now()).ToString();
  record.Account = values.account;
  record.ToJSON(info, LReceivedObject::kAnalysis);
}

void FillStoredRecord(dicom::DataSetHandle& set, LJSON& info, uint32_t fileSize, int32_t currentYear) {
  const WideString modality = DicomText(set, kModality);
  FillCloudFlag(set, info);
  FillRecord(set, info,
             {fileSize, DicomText(set, kStudyInstanceUID), DicomText(set, kSeriesInstanceUID), DicomText(set, kSOPInstanceUID),
              modality, DicomText(set, kManufacturer), modality == u"CT", DicomText(set, kPatientName), currentYear,
              // Whose it is, the caller names: the object itself does not tell.
              WideString()});
}

}  // namespace analysis
