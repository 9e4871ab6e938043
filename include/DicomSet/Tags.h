// Tags of the attributes several parts of the system read or write, by their dictionary names.
#pragma once

#include <cstdint>

namespace dicom::tag {

// The group number fills the high 16 bits and the element number the low 16, so 0x00080005 is
// (0008,0005); numeric order is therefore also the order in which a data set stores its elements.
inline constexpr uint32_t kSpecificCharacterSet = 0x00080005;
inline constexpr uint32_t kSOPClassUID = 0x00080016;
inline constexpr uint32_t kSOPInstanceUID = 0x00080018;
inline constexpr uint32_t kStudyDate = 0x00080020;
inline constexpr uint32_t kSeriesDate = 0x00080021;
inline constexpr uint32_t kContentDate = 0x00080023;
inline constexpr uint32_t kStudyTime = 0x00080030;
inline constexpr uint32_t kSeriesTime = 0x00080031;
inline constexpr uint32_t kAcquisitionTime = 0x00080032;
inline constexpr uint32_t kContentTime = 0x00080033;
inline constexpr uint32_t kAccessionNumber = 0x00080050;
inline constexpr uint32_t kModality = 0x00080060;
inline constexpr uint32_t kManufacturer = 0x00080070;
inline constexpr uint32_t kManufacturerModelName = 0x00081090;
inline constexpr uint32_t kPatientName = 0x00100010;
inline constexpr uint32_t kPatientID = 0x00100020;
inline constexpr uint32_t kPatientBirthDate = 0x00100030;
inline constexpr uint32_t kPatientSex = 0x00100040;
inline constexpr uint32_t kPatientAge = 0x00101010;
inline constexpr uint32_t kBodyPartExamined = 0x00180015;
inline constexpr uint32_t kSliceThickness = 0x00180050;
// Spacing measured at the detector plane, without correction for the magnification of the
// patient's anatomy, so it cannot simply stand in for kPixelSpacing.
inline constexpr uint32_t kImagerPixelSpacing = 0x00181164;
inline constexpr uint32_t kPositionerType = 0x00181508;
inline constexpr uint32_t kStudyInstanceUID = 0x0020000D;
inline constexpr uint32_t kSeriesInstanceUID = 0x0020000E;
inline constexpr uint32_t kPosition = 0x00200032;
inline constexpr uint32_t kOrientation = 0x00200037;
inline constexpr uint32_t kNumberOfFrames = 0x00280008;
inline constexpr uint32_t kPixelSpacing = 0x00280030;
inline constexpr uint32_t kWindowCenter = 0x00281050;
inline constexpr uint32_t kWindowWidth = 0x00281051;
// Intercept and slope turn a stored value into an output value as stored * slope + intercept, and
// window center and width apply to that result: stored 1000 with slope 1 and intercept -1024 gives
// -24.
inline constexpr uint32_t kRescaleIntercept = 0x00281052;
inline constexpr uint32_t kRescaleSlope = 0x00281053;

}  // namespace dicom::tag
