// PointNix panoramic and cephalometric JPEG images, with their ".cix" ruler file and the export
// folder's "ImageInfo.xml", to Digital X-Ray files in the shared folder.
#include <cstdlib>

#include "DxImageFile.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/XmlDocument.h"
#include "VendorXml.h"

namespace {

constexpr const char16_t* kPointNixImageConverterTag = u"LMonitorDev::PointNixJpg2Dcm";

using namespace vendor_xml;

// The "FileName" of an entry in one of the "Image" lists that names the image; an entry with an
// empty name ends its list. exact: the whole name, else any part of it.
WideString FindEntry(const LXmlElement* list, const WideString& imageName, bool exact) {
  for (const LXmlElement* image = Child(list, "Image"); image; image = Next(image, "Image")) {
    const WideString entry = WideString(AnsiString(Attribute(image, "FileName"))).LowerCase();
    if (entry.empty()) break;
    if (exact ? entry == imageName : imageName.Contains(entry)) return entry;
  }
  return WideString();
}

}  // namespace

LConversion LMonitorDev::PointNixJpg2Dcm(WideString folder, WideString fileName) {
  const WideString imagePath = IncludeTrailingBackslash(folder) + fileName;

  LXmlDocument study;
  const LXmlElement* root = nullptr;
  // Side files are opened by the path's bytes: a patient folder named in GBK is no GB18030 text.
  if (LoadXmlFile(study, IncludeTrailingBackslash(ExtractFileDir(imagePath)) + u"ImageInfo.xml")) root = Root(study);
  const LXmlElement* patient = Child(root, "Patient");
  WideString name;
  name.AssignUtf8(Attribute(patient, "Name"), -1);
  const WideString birth = VendorBirthDate(WideString(AnsiString(Attribute(patient, "Birth"))));
  const WideString sex = WideString(AnsiString(Attribute(patient, "Sex")));
  const WideString chart = WideString(AnsiString(Attribute(patient, "Chart")));

  // An entry naming the image exactly wins; only without one does a part of the name match, the
  // panoramic list before the cephalometric one.
  const WideString imageName = ExtractFileName(imagePath).LowerCase();
  const LXmlElement* images = Child(root, "Images");
  WideString entry;
  bool panoramic = true;
  for (const bool exact : {true, false}) {
    entry = FindEntry(Child(images, "PANO"), imageName, exact);
    panoramic = !entry.empty();
    if (entry.empty()) entry = FindEntry(Child(images, "CEPH"), imageName, exact);
    if (!entry.empty()) break;
  }
  // Images the study file does not list (thumbnails, other exports) are not the converter's.
  const LConversion unconverted = entry.empty() ? LConversion::NotMine : LConversion::Failed;

  LXmlDocument ruler;
  const LXmlElement* resolution = nullptr;
  if (LoadXmlFile(ruler, ChangeFileExt(imagePath, u".cix"))) resolution = Child(Root(ruler), "Resolution");
  const AnsiString sizeX = Attribute(resolution, "PixelSizeX");
  const AnsiString sizeY = Attribute(resolution, "PixelSizeY");
  if (sizeX.empty() || sizeY.empty()) {
    Log(2, kPointNixImageConverterTag, u"标尺信息为空！");
    return unconverted;
  }
  if (entry.empty()) {
    Log(2, kPointNixImageConverterTag, u"不是全景或头侧数据！");
    return LConversion::NotMine;
  }
  const float spacingX = static_cast<float>(std::strtod(sizeX.c_str(), nullptr));
  const float spacingY = static_cast<float>(std::strtod(sizeY.c_str(), nullptr));

  const LDateTime taken = GetFileModifyTime(imagePath);
  const WideString imageId = entry.Replace(u".jpg", u"").Replace(u".", u"_");

  LDxImageFile file;
  file.implementationClassUid = u"1.2.276.0.7230010.3.1.4";
  file.implementationVersion = u"OFFIS_DCMTK_363";
  file.imageType2 = u"PRIMARY";
  // Each image is a study of its own, named by the image file itself (case and punctuation kept:
  // the list entry is lower-cased and may match only part of the name).
  file.studyUid = VendorUid({"1.2.276.0.7230010.3.1.4", chart.ToUtf8(), ExtractFileName(imagePath).ToUtf8()});
  file.seriesUid = VendorUid({AnsiString(file.studyUid), "1"});
  file.sopUid = VendorUid({AnsiString(file.studyUid), "2"});
  file.studyTime = taken;
  file.accessionNumber = imageId;
  file.manufacturer = u"PointNix";
  file.panoramic = panoramic;
  file.patientName = name;
  file.patientId = chart;
  file.birthDate = birth;
  file.patientSex = sex;
  file.spacingX = spacingX;
  file.spacingY = spacingY;

  LMemoryStream jpeg(8192);
  int32_t size[2] = {0, 0};
  if (!ImageToGrayJpeg(imagePath, &jpeg, size)) return ImageFailed(imagePath, kPointNixImageConverterTag);
  return WrittenOrFailed(WriteDxImageFile(file, jpeg, size[0], size[1], Settings().sharedFolder, kPointNixImageConverterTag));
}
