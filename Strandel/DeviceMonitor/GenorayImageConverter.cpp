// GENORAY panoramic and cephalometric JPEG images, with the export's "DbStudyInfo.inf" one folder
// above them, to Digital X-Ray files in the shared folder. The kind comes from the folder path.
#include "DxImageFile.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

namespace {

constexpr const char16_t* kGenorayImageConverterTag = u"LMonitorDev::GENORAYJpg2Dcm";
constexpr const char16_t* kSection = u"DB_STUDY_INFO";
// Stands for a key the study file does not hold (no INI value can be a lone U+FFFF).
constexpr const char16_t* kAbsent = u"\uFFFF";

}  // namespace

LConversion LMonitorDev::GENORAYJpg2Dcm(WideString folder, WideString fileName) {
  const WideString imagePath = IncludeTrailingBackslash(folder) + fileName;
  // Case-sensitive, over the whole folder path; a path naming both is cephalometric. Other
  // images of the export are not the converter's.
  bool known = false, panoramic = false;
  if (folder.Contains(u"PANORAMA")) known = panoramic = true;
  if (folder.Contains(u"CEPHALO")) {
    known = true;
    panoramic = false;
  }
  if (!known) {
    Log(2, kGenorayImageConverterTag, u"不是全景或头侧数据！");
    return LConversion::NotMine;
  }
  LIniFileConfig study(IncludeTrailingBackslash(ExtractFileDir(folder)) + u"DbStudyInfo.inf");
  // Without a study file or its name the image would go up as patient "0": it is refused.
  const WideString name = study.ReadString(kSection, u"STUDY_INFO_FIRST_NAME", kAbsent);
  if (name.empty() || name == kAbsent) {
    Log(2, kGenorayImageConverterTag, u"患者名字为空！");
    return LConversion::Failed;
  }
  const WideString index = study.ReadString(kSection, u"IDX_STUDY", u"0");
  const WideString patientId = study.ReadString(kSection, u"STUDY_INFO_ID", u"0");
  const WideString birth = VendorBirthDate(study.ReadString(kSection, u"STUDY_INFO_BIRTHDAY", u"0"));
  const WideString sex = study.ReadString(kSection, u"STUDY_INFO_SEX", u"0");

  const LDateTime taken = GetFileModifyTime(imagePath);


  LDxImageFile file;
  file.implementationClassUid = u"1.2.826.0.1.3680043.2.1143.107.104.103.115.2.0.9";
  file.implementationVersion = u"DCMTK 3.5.4";
  file.imageType2 = u"SECONDARY";
  // The vendor's root has a component with leading zeros: its UIDs are always derived ones.
  file.studyUid = VendorUid({"1.2.410.200045.1.000084135191129100", taken.CompactString().ToUtf8(), index.ToUtf8()});
  // Images of one study taken in one second are told apart by their file names.
  file.seriesUid = ImageUid(file.studyUid, "1", fileName);
  file.sopUid = ImageUid(file.studyUid, "2", fileName);
  file.studyTime = taken;
  file.accessionNumber = index;
  file.manufacturer = u"GENORAY CO.LTD";
  file.panoramic = panoramic;
  file.patientName = name;
  file.patientId = patientId;
  file.birthDate = birth;
  file.patientSex = sex;

  LMemoryStream jpeg(8192);
  int32_t size[2] = {0, 0};
  if (!ImageToGrayJpeg(imagePath, &jpeg, size)) return ImageFailed(imagePath, kGenorayImageConverterTag);
  return WrittenOrFailed(WriteDxImageFile(file, jpeg, size[0], size[1], Settings().sharedFolder, kGenorayImageConverterTag));
}
