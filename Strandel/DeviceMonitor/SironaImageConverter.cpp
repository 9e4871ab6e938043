// Sirona panoramic and cephalometric exports: an image XML with the patient, the ".tif" of the
// same base name and "DataContainer.xml" one folder up with the creation date, to one Digital
// X-Ray file in the shared folder. Other XML files are passed over silently; an image export that
// fails is reported as failed (the history walk logs it).
#include <cstdio>

#include "DeviceTree.h"
#include "DxImageFile.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/Paths.h"
#include "SysUtils/XmlDocument.h"
#include "VendorXml.h"

namespace {

using namespace vendor_xml;

constexpr const char16_t* kSironaImageConverterTag = u"LMonitorDev::SironaTif2Dcm";

// The patient ID without a card number: the sum of the name's GB18030 bytes.
WideString NameByteSum(const WideString& name) {
  uint64_t sum = 0;
  for (const char c : AnsiString(name)) sum += static_cast<uint8_t>(c);
  return WideString(static_cast<unsigned long long>(sum));
}

}  // namespace

LConversion LMonitorDev::SironaTif2Dcm(WideString folder, WideString fileName) {
  const WideString folderPath = IncludeTrailingBackslash(folder);
  const WideString xmlPath = folderPath + fileName;
  // Only an XML with a patient and its image beside it is an image export.
  LXmlDocument imageXml;
  if (!LoadXmlFile(imageXml, ExistingPathNoCase(xmlPath))) return LConversion::NotMine;
  const LXmlElement* root = Root(imageXml);
  const LXmlElement* patient = Child(root, "PATIENT");
  const WideString tifPath = ChangeFileExt(xmlPath, u".tif");
  if (!patient || !FileExists(ExistingPathNoCase(tifPath))) return LConversion::NotMine;
  const WideString name = Utf8(Attribute(patient, "lastname")) + u" " + Utf8(Attribute(patient, "firstname"));
  WideString patientId(AnsiString(Attribute(patient, "cardid")));
  if (patientId.empty()) patientId = NameByteSum(name);
  const WideString birth(AnsiString(Attribute(patient, "birthdate")));
  const WideString doctor = Utf8(Attribute(patient, "doctor"));

  LXmlDocument container;
  const LXmlElement* containerRoot = nullptr;
  if (LoadXmlFile(container, ExistingPathNoCase(IncludeTrailingBackslash(ExtractFileDir(folderPath)) + u"DataContainer.xml")))
    containerRoot = Root(container);
  if (ChildText(containerRoot, "Type").empty()) return LConversion::Failed;  // the walk logs the failure
  const LDateTime created = SironaCreationTime(ChildText(containerRoot, "DateCreated"));

  char date[16];
  std::snprintf(date, sizeof(date), "%04d%02d%02d", created.GetYear(), created.GetMonth(), created.GetDay());
  LDxImageFile file;
  file.implementationClassUid = u"1.2.276.0.7230010.3.0.3.5.3";
  file.implementationVersion = u"OFFIS_DCMTK_363";
  file.imageType2 = u"PRIMARY";
  file.studyUid = VendorUid({"1.3.6.1.4.1.25790.1", date, patientId.ToUtf8()});
  // A panoramic and a cephalometric image of one patient on one day are told apart by their names.
  file.seriesUid = ImageUid(file.studyUid, "1", ExtractFileName(tifPath));
  file.sopUid = ImageUid(file.studyUid, "2", ExtractFileName(tifPath));
  file.studyTime = created;
  file.manufacturer = u"Sirona";
  file.referringPhysician = doctor;
  file.stationName = WideString(u"SIRONA");
  file.patientName = name;
  file.patientId = patientId;
  file.birthDate = birth;

  LMemoryStream jpeg(8192);
  int32_t size[2] = {0, 0};
  // Names are looked up without case; the image's UIDs keep deriving from the name as written.
  if (!ImageToGrayJpeg(ExistingPathNoCase(tifPath), &jpeg, size)) return ImageFailed(tifPath, kSironaImageConverterTag);
  // The ratio in single precision against the double 1.8: 1800 x 1000 is cephalometric.
  file.panoramic = static_cast<float>(size[0]) / static_cast<float>(size[1]) >= 1.8;
  return WrittenOrFailed(WriteDxImageFile(file, jpeg, size[0], size[1], Settings().sharedFolder, kSironaImageConverterTag));
}
