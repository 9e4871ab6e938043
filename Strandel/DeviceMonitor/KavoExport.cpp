// The Kavo export rule: the device's software writes each volume as one extension-less Enhanced
// CT file; the monitor cuts it into CT slices in the shared folder, which the upload list takes.
#include <sys/stat.h>

#include <exception>
#include <memory>

#include "DicomSet/DataSetHandle.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "Intake/SeriesBuildersPlan.h"

namespace {

constexpr const char16_t* kEnhancedCtClass = u"1.2.840.10008.5.1.4.1.1.2.1";
constexpr uint32_t kSopClassTag = 0x00080016;
constexpr uint32_t kModalityTag = 0x00080060;
constexpr uint32_t kImageTypeTag = 0x00080008;

// Some Image Type value contains the word (case-sensitive).
bool HasImageType(const LVector<LVariant>& values, const char16_t* word) {
  for (const LVariant& value : values)
    if (value.ToWideString().find(word) != WideString::npos) return true;
  return false;
}

}  // namespace

LConversion LMonitorDev::ProcessKavo(WideString folder, WideString fileName) {
  if (!ExtractFileExt(fileName).empty()) return LConversion::NotMine;
  const WideString path = IncludeTrailingBackslash(folder) + fileName;
  // A pipe or a device named like a volume is no export: it is not opened (a pipe would block).
  struct stat info {};
  if (::stat(ToOsPath(path).c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return LConversion::NotMine;
  // The whole file stays in memory while its frames are written in place.
  LMemoryStream stream(8192);
  try {
    stream.LoadFromFile(path);
  } catch (...) {
    // Not readable now (locked by the device software, gone meanwhile): a later try may read it.
    LogCurrentException(u"LMonitorDev::ProcessKavo");
    return LConversion::Failed;
  }
  std::unique_ptr<dicom::DataSetHandle> set;
  try {
    set = std::make_unique<dicom::DataSetHandle>(&stream);
  } catch (...) {
    // Not a data set: another file of the export folder, which no later try makes a volume.
    LogCurrentException(u"LMonitorDev::ProcessKavo");
    return LConversion::NotMine;
  }
  try {
    return SplitKavoVolume(*set, path);
  } catch (...) {
    LogCurrentException(u"LMonitorDev::ProcessKavo");
  }
  return LConversion::Failed;
}

LConversion LMonitorDev::CreateVolDicom(const WideString& path) {
  LMemoryStream stream(8192);
  stream.LoadFromFile(path);
  dicom::DataSetHandle set(&stream);
  return SplitKavoVolume(set, path);
}

LConversion LMonitorDev::SplitKavoVolume(dicom::DataSetHandle& set, const WideString& path) {
  constexpr const char16_t* kTag = u"LMonitorDev::CreateVolDicom";
  const WideString sopClass = series_plan::TopText(set, kSopClassTag);
  if (series_plan::TopText(set, kModalityTag) != u"CT") return LConversion::NotMine;
  const LVector<LVariant> imageType = series_plan::AllValues(set.FindElement(kImageTypeTag));
  if (sopClass != kEnhancedCtClass || !HasImageType(imageType, u"VOLUME") || !HasImageType(imageType, u"ADDITION"))
    return LConversion::NotMine;

  series_plan::VolumeRules rules;
  rules.readsWindow = false;
  series_plan::Volume volume;
  // A volume whose frames do not add up is what the device wrote; another try reads the same.
  if (!series_plan::ReadVolume(set, kTag, rules, volume)) return LConversion::NotMine;
  int32_t written = 0;
  for (size_t k = 0; k < volume.frames.size(); ++k) {
    const WideString file =
        ConvertImageToDicom(set, static_cast<int32_t>(k), volume.positions[k], volume.spacing, volume.orientation,
                            volume.thickness, volume.rescale.intercept, volume.rescale.slope, volume.frames[k].bytes,
                            volume.frames[k].length);
    if (!file.empty()) ++written;
  }
  series_plan::LogSuccessCount(kTag, written);
  // A slice not written (a full or read-only shared folder) leaves the volume short: the slices
  // keep their names, so another try writes the whole volume over what this one left.
  if (static_cast<size_t>(written) == volume.frames.size()) return LConversion::Converted;
  Log(2, kTag, u"slices written " + WideString(written) + u" of " + WideString(static_cast<int32_t>(volume.frames.size())) +
                   u": " + path);
  return LConversion::Failed;
}
