// Command 114: files the host chose. The upload thread's folder analysis checks them all and makes
// the jobs; meanwhile the host is answered at once with the first file's patient and study, so
// that it can show them before the analysis ends.
#include <memory>
#include <string>

#include "DicomSet/DataSetHandle.h"
#include "DicomSet/Tags.h"
#include "Strandel/DicomText.h"
#include "Strandel/Iso2022Text.h"
#include "Strandel/StudyFields.h"
#include "Strandel/UploadList.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/GenerateHash.h"
#include "SysUtils/JSON.h"

namespace {

using namespace dicom::tag;

// The element's value as read, padding included.
WideString RawText(dicom::DataSetHandle& set, uint32_t tag) {
  LDicomElement* element = set.FindElement(tag);
  return element && !element->IsEmpty() ? element->GetValue().ToWideString() : WideString();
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
  // One decoding is enough however many values name the character set: decoding text that is
  // already decoded would garble it.
  if (NamesJisX0208(set)) name = DecodeIso2022Text(name);
  const WideString sex = PatientSexText(RawText(set, kPatientSex));
  const WideString id = PatientIDText(set);
  const WideString accession = AccessionNumberText(set);

  const LDateTime birth = DicomDateTime(set, kPatientBirthDate);
  const WideString age = PatientAgeText(set, birth, Now().GetYear());
  const std::string identity = codepage::Encode(codepage::kGB18030, id + name + sex);

  if (!birth.IsEmpty()) {
    LJSON& date = out["BirthDate"];
    date["year"].SetString(WideString(birth.GetYear()));
    date["month"].SetString(WideString(birth.GetMonth()));
    date["day"].SetString(WideString(birth.GetDay()));
  }
  out["PatientName"].SetString(name);
  out["PatientSex"].SetString(sex);
  out["PatientAge"].SetString(age);
  out["PatIdentity"].SetString(WideString(GenerateHashString(identity.data(), identity.size(), 0)));
  out["PatientID"].SetString(id);
  out["AccessionNumber"].SetString(accession);
  out["StudyDatetime"].SetString(StudyDateTimeOf(set).ToString());
  out["Manufacturer"].SetString(DicomText(set, kManufacturer));
  out["Modality"].SetString(DicomText(set, kModality));
  return true;
}
