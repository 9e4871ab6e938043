#include "DicomAnalysisRecord.h"

#include <exception>

#include "Strandel/DicomText.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/UniqueId.h"

namespace analysis {
namespace {

enum : uint32_t {
  kStudyDate = 0x00080020,
  kSeriesDate = 0x00080021,
  kAcquisitionDate = 0x00080022,
  kContentDate = 0x00080023,
  kStudyTime = 0x00080030,
  kSeriesTime = 0x00080031,
  kAcquisitionTime = 0x00080032,
  kContentTime = 0x00080033,
  kAccessionNumber = 0x00080050,
  kPatientID = 0x00100020,
  kPatientBirthDate = 0x00100030,
  kPatientSex = 0x00100040,
  kPatientAge = 0x00101010,
  kBodyPartExamined = 0x00180015,
  kPositionerType = 0x00181508,
};

// Accession numbers this short are not taken to name the study.
constexpr size_t kShortestAccessionNumber = 5;

LDateTime DateTimeOf(dicom::DataSetHandle& set, uint32_t tag) {
  LDicomElement* element = set.FindElement(tag);
  if (element->IsEmpty()) return LDateTime();
  const LVariant value = element->GetValue();
  return value.variant.vt == VT_DATE ? LDateTime(value.variant.date) : LDateTime();
}

LDateTime Join(const LDateTime& date, const LDateTime& time) {
  return LDateTime(date.Date().Value() + time.Time().Value());
}

// The latest of the study, series and acquisition stamps; now when the object has no date at all.
LDateTime StudyDatetime(dicom::DataSetHandle& set) {
  const LDateTime studyDate = DateTimeOf(set, kStudyDate), seriesDate = DateTimeOf(set, kSeriesDate);
  const LDateTime acquisitionDate = DateTimeOf(set, kAcquisitionDate), acquisitionTime = DateTimeOf(set, kAcquisitionTime);
  bool noDate = true;
  LDateTime stamp;
  if (studyDate.IsEmpty()) {
    stamp = Join(DateTimeOf(set, kContentDate), DateTimeOf(set, kContentTime));
  } else {
    noDate = false;
    stamp = Join(studyDate, acquisitionTime.IsEmpty() ? DateTimeOf(set, kStudyTime) : acquisitionTime);
  }
  if (!seriesDate.IsEmpty()) {
    noDate = false;
    const LDateTime series = Join(seriesDate, acquisitionTime.IsEmpty() ? DateTimeOf(set, kSeriesTime) : acquisitionTime);
    if (series.Value() > stamp.Value()) stamp = series;
  }
  if (!acquisitionDate.IsEmpty()) {
    if (acquisitionDate.Date().Value() > stamp.Value() && !acquisitionTime.IsEmpty())
      stamp = Join(acquisitionDate, acquisitionTime);
  } else if (noDate) {
    stamp = LDateTime::Now();
  }
  return stamp;
}

WideString PatientAge(dicom::DataSetHandle& set, const LDateTime& birthDate, int32_t currentYear) {
  if (!birthDate.IsEmpty()) return WideString(currentYear - birthDate.GetYear());
  WideString age = DicomText(set, kPatientAge);
  if (age.empty()) return age;
  if (age.Right(1).UpperCase() == u"Y") age = age.Left(age.Length() - 1);
  return WideString(age.ToInt());
}

WideString PatientSex(dicom::DataSetHandle& set) {
  const WideString sex = DicomText(set, kPatientSex).UpperCase();
  if (sex.Left(1) == u"M") return u"男";
  if (sex.Left(1) == u"F") return u"女";
  return u"";
}

}  // namespace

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
  info["PatientSex"].SetString(PatientSex(set));
  LDicomElement* id = set.FindElement(kPatientID);
  info["PatientID"].SetString(id->IsEmpty() ? WideString() : id->GetValue().ToWideString().Replace(u"*", u"").TrimRight());
  WideString accession = DicomText(set, kAccessionNumber);
  if (accession.size() < kShortestAccessionNumber) accession = WideString(static_cast<unsigned long long>(CreateUniqueID()));
  info["AccessionNumber"].SetString(accession);
  const LDateTime birthDate = DateTimeOf(set, kPatientBirthDate);
  info["PatientAge"].SetString(PatientAge(set, birthDate, values.currentYear));
  info["BirthDate"].SetString(birthDate.ToString());
  info["StudyDatetime"].SetString(StudyDatetime(set).ToString());
}

}  // namespace analysis
