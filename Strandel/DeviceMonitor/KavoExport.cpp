// The Kavo export rule: the device's software writes each volume as one extension-less Enhanced
// CT file; the monitor cuts it into CT slices in the shared folder, which the upload list takes.
#include <exception>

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

bool LMonitorDev::ProcessKavo(WideString folder, WideString fileName) {
  if (!ExtractFileExt(fileName).empty()) return false;
  const WideString path = IncludeTrailingBackslash(folder) + fileName;
  try {
    return CreateVolDicom(path);
  } catch (...) {
    LogCurrentException(u"LMonitorDev::ProcessKavo");
  }
  return false;
}

bool LMonitorDev::CreateVolDicom(const WideString& path) {
  constexpr const char16_t* kTag = u"LMonitorDev::CreateVolDicom";
  // The whole file stays in memory while its frames are written in place.
  LMemoryStream stream(8192);
  stream.LoadFromFile(path);
  dicom::DataSetHandle set(&stream);

  const WideString sopClass = series_plan::TopText(set, kSopClassTag);
  if (series_plan::TopText(set, kModalityTag) != u"CT") return false;
  const LVector<LVariant> imageType = series_plan::AllValues(set.FindElement(kImageTypeTag));
  if (sopClass != kEnhancedCtClass || !HasImageType(imageType, u"VOLUME") || !HasImageType(imageType, u"ADDITION"))
    return false;

  series_plan::VolumeRules rules;
  rules.readsWindow = false;
  series_plan::Volume volume;
  if (!series_plan::ReadVolume(set, kTag, rules, volume)) return false;
  int32_t written = 0;
  for (size_t k = 0; k < volume.frames.size(); ++k) {
    const WideString file =
        ConvertImageToDicom(set, static_cast<int32_t>(k), volume.positions[k], volume.spacing, volume.orientation,
                            volume.thickness, volume.rescale.intercept, volume.rescale.slope, volume.frames[k].bytes,
                            volume.frames[k].length);
    if (!file.empty()) ++written;
  }
  series_plan::LogSuccessCount(kTag, written);
  return true;
}
