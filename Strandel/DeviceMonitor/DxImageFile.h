// The Digital X-Ray file the 2D converters (PointNix, GENORAY, Sirona) write into the shared
// folder: one grey JPEG image with the vendor's patient, study and identifier values.
#pragma once

#include <cstdint>
#include <optional>

#include "Strandel/MonitorDev.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Strings.h"
#include "VendorUid.h"

struct LDxImageFile {
  WideString implementationClassUid;
  WideString implementationVersion;
  WideString imageType2;  // "PRIMARY" or "SECONDARY"
  WideString studyUid, seriesUid, sopUid;
  LDateTime studyTime;
  WideString manufacturer;
  bool panoramic = true;  // PX/JAW/PANORAMIC, else DX/SKULL/CEPHALOSTAT
  WideString patientName, patientId, birthDate;
  std::optional<WideString> accessionNumber, patientSex, referringPhysician, stationName;
  std::optional<float> spacingX, spacingY;  // ImagerPixelSpacing and PixelSpacing, both or neither
};

// The Series (kind "1") or SOP Instance (kind "2") UID of the image fileName of a study: derived
// from the study UID, the kind and the file name exactly as it is (case and punctuation kept), so
// two images of one study never share one and the same image always gets the same one.
WideString ImageUid(const WideString& studyUid, const char* kind, const WideString& fileName);

// A birth date of eight characters (YYYYMMDD) written YYYY-MM-DD; any other text unchanged.
WideString VendorBirthDate(const WideString& birth);

// Builds the data set around the JPEG stream (width x height grey pixels) and writes it to
// shared folder + SOP Instance UID + ".dcm". False with a level-2 record under tag when the UID
// makes no file name or the file cannot be written.
bool WriteDxImageFile(const LDxImageFile& file, LMemoryStream& jpeg, int32_t width, int32_t height,
                      const WideString& sharedFolder, const WideString& tag);

// The results of a 2D converter past its checks: an image that does not decode (logged under tag
// with its path), and the outcome of the write.
LConversion ImageFailed(const WideString& imagePath, const WideString& tag);
inline LConversion WrittenOrFailed(bool written) { return written ? LConversion::Converted : LConversion::Failed; }
