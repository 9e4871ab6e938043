/*
 * Turns raw DICOM elements into a study's date and time and its sex, age, patient ID and accession
 * texts, and tells whether the set names one particular character set. The functions keep no state
 * between calls and work only on the set or value handed in. The study time weighs several
 * elements against each other; the texts are cleaned or replaced by a fallback.
 */
#include "Strandel/StudyFields.h"

#include "DicomSet/DataSetHandle.h"
#include "DicomSet/Tags.h"
#include "Strandel/DicomText.h"
#include "SysUtils/UniqueId.h"

namespace {

using namespace dicom::tag;
enum : uint32_t {
  kAcquisitionDate = 0x00080022,
};

LDateTime Join(const LDateTime& date, const LDateTime& time) { return LDateTime(date.Date().Value() + time.Time().Value()); }

}  // namespace

LDateTime StudyDateTimeOf(dicom::DataSetHandle& set, bool* dated) {
  const LDateTime studyDate = DicomDateTime(set, kStudyDate), seriesDate = DicomDateTime(set, kSeriesDate);
  const LDateTime acquisitionDate = DicomDateTime(set, kAcquisitionDate);
  const LDateTime acquisitionTime = DicomDateTime(set, kAcquisitionTime);
  // Without a study date the content date and time stand in; with one, the acquisition time is
  // preferred to the study time.
  LDateTime stamp = studyDate.IsEmpty()
                        ? Join(DicomDateTime(set, kContentDate), DicomDateTime(set, kContentTime))
                        : Join(studyDate, acquisitionTime.IsEmpty() ? DicomDateTime(set, kStudyTime) : acquisitionTime);
  if (!seriesDate.IsEmpty()) {
    const LDateTime series = Join(seriesDate, acquisitionTime.IsEmpty() ? DicomDateTime(set, kSeriesTime) : acquisitionTime);
    if (series.Value() > stamp.Value()) stamp = series;
  }
  // The acquisition date is compared as midnight, so only a later day replaces the stamp: midnight
  // of 5 March is not after 09:00 that day, midnight of 6 March is.
  if (!acquisitionDate.IsEmpty() && !acquisitionTime.IsEmpty() && acquisitionDate.Date().Value() > stamp.Value())
    stamp = Join(acquisitionDate, acquisitionTime);
  // A stamp that rests on the content date alone is reported as not dated.
  if (dated) *dated = !studyDate.IsEmpty() || !seriesDate.IsEmpty() || !acquisitionDate.IsEmpty();
  return stamp;
}

WideString PatientSexText(const WideString& value) {
  const WideString first = value.UpperCase().Left(1);
  if (first == u"M") return u"男";
  if (first == u"F") return u"女";
  return WideString();
}

WideString PatientAgeText(dicom::DataSetHandle& set, const LDateTime& birthDate, int32_t currentYear) {
  if (!birthDate.IsEmpty()) return WideString(currentYear - birthDate.GetYear());
  WideString age = DicomText(set, kPatientAge);
  if (age.empty()) return age;
  // The unit goes before the number is read, so "045Y" gives "45".
  if (age.Right(1).UpperCase() == u"Y") age = age.Left(age.Length() - 1);
  return WideString(age.ToInt());
}

WideString PatientIDText(dicom::DataSetHandle& set) {
  LDicomElement* id = set.FindElement(kPatientID);
  // Trimming comes after the asterisks go, so "123 *" ends as "123".
  return id && !id->IsEmpty() ? id->GetValue().ToWideString().Replace(u"*", u"").TrimRight() : WideString();
}

WideString AccessionNumberText(dicom::DataSetHandle& set) {
  constexpr size_t kShortestAccessionNumber = 5;
  const WideString accession = DicomText(set, kAccessionNumber);
  // An empty or too short number gets a newly created one, so a second call need not return the
  // same text.
  return accession.size() < kShortestAccessionNumber ? WideString(static_cast<unsigned long long>(CreateUniqueID()))
                                                     : accession;
}

bool NamesJisX0208(dicom::DataSetHandle& set) {
  LDicomElement* element = set.FindElement(kSpecificCharacterSet);
  if (!element || element->IsEmpty()) return false;
  const int32_t count = element->GetValueCount();
  element->First();
  for (int32_t i = 0; i < count; ++i) {
    if (element->GetValue().ToWideString().UpperCase().Contains(u"ISO 2022 IR 87")) return true;
    element->Next();
  }
  return false;
}
