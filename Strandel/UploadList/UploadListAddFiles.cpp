// Command 114: files the host chose. The upload thread's folder analysis checks them all and makes
// the jobs; meanwhile the host is answered at once with the first file's patient and study, so
// that it can show them before the analysis ends.
#include <memory>
#include <string>

#include "DicomSet/DataSetHandle.h"
#include "Strandel/DicomText.h"
#include "Strandel/Iso2022Text.h"
#include "Strandel/UploadList.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/GenerateHash.h"
#include "SysUtils/JSON.h"
#include "SysUtils/UniqueId.h"

namespace {

enum : uint32_t {
  kSpecificCharacterSet = 0x00080005,
  kStudyDate = 0x00080020,
  kSeriesDate = 0x00080021,
  kAcquisitionDate = 0x00080022,
  kContentDate = 0x00080023,
  kStudyTime = 0x00080030,
  kSeriesTime = 0x00080031,
  kAcquisitionTime = 0x00080032,
  kContentTime = 0x00080033,
  kAccessionNumber = 0x00080050,
  kModality = 0x00080060,
  kManufacturer = 0x00080070,
  kPatientName = 0x00100010,
  kPatientID = 0x00100020,
  kPatientBirthDate = 0x00100030,
  kPatientSex = 0x00100040,
  kPatientAge = 0x00101010,
};

// Accession numbers this short are no real order numbers; the study gets a number of its own.
constexpr size_t kShortestAccessionNumber = 5;

bool HasValue(dicom::DataSetHandle& set, uint32_t tag) {
  LDicomElement* element = set.FindElement(tag);
  return element && !element->IsEmpty();
}

// The element's value as read, padding included.
WideString RawText(dicom::DataSetHandle& set, uint32_t tag) {
  LDicomElement* element = set.FindElement(tag);
  return element && !element->IsEmpty() ? element->GetValue().ToWideString() : WideString();
}

WideString Decimal(int64_t value) {
  const std::string digits = std::to_string(value);
  return WideString(std::u16string(digits.begin(), digits.end()));
}

// A name written in ISO 2022 with JIS X 0208 comes from the data set with one byte per unit. One
// decoding is enough however many values name the character set: decoding text that is already
// decoded would garble it.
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

WideString SexText(const WideString& value) {
  const WideString upper = value.UpperCase();
  if (upper.empty()) return WideString();
  if (upper[0] == u'M') return u"男";
  if (upper[0] == u'F') return u"女";
  return WideString();
}

// The study's date-time: the study date with the acquisition (else study) time, or the content
// date-time; a later series date-time wins, and a later acquisition date only with its time.
LDateTime StudyDateTime(dicom::DataSetHandle& set) {
  const bool acquisitionTime = HasValue(set, kAcquisitionTime);
  auto day = [&set](uint32_t tag) { return DicomDateTime(set, tag).Date().Value(); };
  auto timeOfDay = [&set](uint32_t tag) { return DicomDateTime(set, tag).Time().Value(); };
  double when = 0;
  if (HasValue(set, kStudyDate))
    when = day(kStudyDate) + timeOfDay(acquisitionTime ? kAcquisitionTime : kStudyTime);
  else
    when = day(kContentDate) + timeOfDay(kContentTime);
  if (HasValue(set, kSeriesDate)) {
    const double series = day(kSeriesDate) + timeOfDay(acquisitionTime ? kAcquisitionTime : kSeriesTime);
    if (series > when) when = series;
  }
  if (HasValue(set, kAcquisitionDate) && acquisitionTime && day(kAcquisitionDate) > when)
    when = day(kAcquisitionDate) + timeOfDay(kAcquisitionTime);
  return LDateTime(when);
}

}  // namespace

bool LUploadList::AddFiles(const LJSON& in, LJSON& out) {
  PostToUploadThread(in);
  LJSON command;
  command = in;
  const WideString path = command["file0"].GetString();
  // A file that cannot be read throws from here: the host's call fails, the analysis goes on.
  std::unique_ptr<dicom::DataSetHandle> file =
      path.empty() ? std::make_unique<dicom::DataSetHandle>() : std::make_unique<dicom::DataSetHandle>(path);
  dicom::DataSetHandle& set = *file;

  WideString name = DicomText(set, kPatientName);
  if (NamesJisX0208(set)) name = DecodeIso2022Text(name);
  const WideString sex = SexText(RawText(set, kPatientSex));
  const WideString id = RawText(set, kPatientID).Replace(u"*", u"").TrimRight();
  // The padding of an odd-length value is no part of it.
  WideString accession = DicomText(set, kAccessionNumber);
  if (accession.size() < kShortestAccessionNumber) accession = Decimal(static_cast<int64_t>(CreateUniqueID()));

  const LDateTime birth = DicomDateTime(set, kPatientBirthDate);
  WideString age;
  if (!birth.IsEmpty()) {
    age = Decimal(Now().GetYear() - birth.GetYear());
  } else {
    WideString stated = RawText(set, kPatientAge);
    if (!stated.empty()) {
      if (stated.UpperCase().back() == u'Y') stated.pop_back();
      age = Decimal(stated.ToInt());
    }
  }
  const std::string identity = codepage::Encode(codepage::kGB18030, id + name + sex);

  if (!birth.IsEmpty()) {
    LJSON& date = out["BirthDate"];
    date["year"].SetString(Decimal(birth.GetYear()));
    date["month"].SetString(Decimal(birth.GetMonth()));
    date["day"].SetString(Decimal(birth.GetDay()));
  }
  out["PatientName"].SetString(name);
  out["PatientSex"].SetString(sex);
  out["PatientAge"].SetString(age);
  out["PatIdentity"].SetString(WideString(GenerateHashString(identity.data(), identity.size(), 0)));
  out["PatientID"].SetString(id);
  out["AccessionNumber"].SetString(accession);
  out["StudyDatetime"].SetString(StudyDateTime(set).ToString());
  out["Manufacturer"].SetString(DicomText(set, kManufacturer));
  out["Modality"].SetString(DicomText(set, kModality));
  return true;
}
