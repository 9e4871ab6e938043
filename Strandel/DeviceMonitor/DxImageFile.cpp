/*
 * Builds one DICOM X-ray file from a filled LDxImageFile and a finished grey JPEG stream. A
 * converter derives its identifiers with ImageUid and formats the birth date with VendorBirthDate
 * before it hands both to WriteDxImageFile. That function settles the path, sets the attributes
 * one by one, attaches the stream as pixel data and saves. Nothing is kept between calls.
 */
#include "DxImageFile.h"

#include <exception>

#include "DicomSet/DataSetHandle.h"
#include "SysUtils/FileNamePart.h"
#include "SysUtils/Log.h"
#include "SysUtils/Variant.h"
#include "SysUtils/Vector.h"

namespace {

constexpr const char16_t* kDigitalXRayClass = u"1.2.840.10008.5.1.4.1.1.1.1";
// The pixel data is lossy 8-bit JPEG: labelled as baseline, with the lossy-compression attributes.
constexpr const char16_t* kBaselineJpeg = u"1.2.840.10008.1.2.4.50";

void SetText(dicom::DataSetHandle& set, uint32_t tag, const WideString& value) {
  set.GetElement(tag)->SetValue(LVariant(value));
}

void SetNumber(dicom::DataSetHandle& set, uint32_t tag, uint16_t value) {
  set.GetElement(tag)->SetValue(LVariant(value));
}

void SetList(dicom::DataSetHandle& set, uint32_t tag, const LVector<LVariant>& values) {
  set.GetElement(tag)->SetValues(values);
}

}  // namespace

// The kind is the only part that differs between an image's series and instance UIDs; without it
// both would be the same.
WideString ImageUid(const WideString& studyUid, const char* kind, const WideString& fileName) {
  return VendorUid({AnsiString(studyUid), kind, fileName.ToUtf8()});
}

LConversion ImageFailed(const WideString& imagePath, const WideString& tag) {
  Log(2, tag, u"the image does not decode: " + imagePath);
  return LConversion::Failed;
}

// "19800312" becomes "1980-03-12", while the "0" GENORAY uses for a missing birthday passes
// through.
WideString VendorBirthDate(const WideString& birth) {
  if (birth.size() != 8) return birth;
  return birth.substr(0, 4) + u"-" + birth.substr(4, 2) + u"-" + birth.substr(6, 2);
}

bool WriteDxImageFile(const LDxImageFile& file, LMemoryStream& jpeg, int32_t width, int32_t height,
                      const WideString& sharedFolder, const WideString& tag) {
  WideString path;
  // The path is settled before the data set is built, so a refused name costs no work and leaves
  // no file.
  if (!JoinFileNamePart(sharedFolder, file.sopUid, u".dcm", path)) {
    Log(2, tag, u"Refused file name: " + file.sopUid);
    return false;
  }
  // Whatever is thrown while building or saving becomes a log record and false, which
  // WrittenOrFailed turns into Failed.
  try {
    dicom::DataSetHandle set;
    SetText(set, 0x00020002, kDigitalXRayClass);
    SetText(set, 0x00020003, file.sopUid);
    SetText(set, 0x00020010, kBaselineJpeg);
    SetText(set, 0x00020012, file.implementationClassUid);
    SetText(set, 0x00020013, file.implementationVersion);
    SetText(set, 0x00080005, u"GB18030");
    SetList(set, 0x00080008, {LVariant(u"ORIGINAL"), LVariant(file.imageType2)});
    SetText(set, 0x00080016, kDigitalXRayClass);
    SetText(set, 0x00080018, file.sopUid);
    set.GetElement(0x00080020)->SetValue(LVariant(file.studyTime));
    set.GetElement(0x00080030)->SetValue(LVariant(file.studyTime));
    // An optional value that is not set leaves its element out; one set to an empty text is still
    // written.
    if (file.accessionNumber) SetText(set, 0x00080050, *file.accessionNumber);
    SetText(set, 0x00080060, file.panoramic ? u"PX" : u"DX");
    SetText(set, 0x00080070, file.manufacturer);
    if (file.referringPhysician) SetText(set, 0x00080090, *file.referringPhysician);
    if (file.stationName) SetText(set, 0x00081010, *file.stationName);
    SetText(set, 0x00100010, file.patientName);
    SetText(set, 0x00100020, file.patientId);
    SetText(set, 0x00100030, file.birthDate);
    if (file.patientSex) SetText(set, 0x00100040, *file.patientSex);
    SetText(set, 0x00180015, file.panoramic ? u"JAW" : u"SKULL");
    SetText(set, 0x00181508, file.panoramic ? u"PANORAMIC" : u"CEPHALOSTAT");
    SetText(set, 0x0020000D, file.studyUid);
    SetText(set, 0x0020000E, file.seriesUid);
    SetNumber(set, 0x00280002, 1);
    SetText(set, 0x00280004, u"MONOCHROME2");
    SetNumber(set, 0x00280010, static_cast<uint16_t>(height));
    SetNumber(set, 0x00280011, static_cast<uint16_t>(width));
    if (file.spacingX && file.spacingY) {
      const LVector<LVariant> spacing{LVariant(*file.spacingX), LVariant(*file.spacingY)};
      SetList(set, 0x00181164, spacing);
      SetList(set, 0x00280030, spacing);
    }
    // Eight bits allocated and stored, highest bit 7, unsigned: this has to match the 8-bit
    // samples ImageToGrayJpeg encodes.
    SetNumber(set, 0x00280100, 8);
    SetNumber(set, 0x00280101, 8);
    SetNumber(set, 0x00280102, 7);
    SetNumber(set, 0x00280103, 0);
    // Centre 128 and width 255 span 0.5 to 254.5 in DICOM's linear window, practically the whole
    // 8-bit range.
    set.GetElement(0x00281050)->SetValue(LVariant(int32_t{128}));
    set.GetElement(0x00281051)->SetValue(LVariant(int32_t{255}));
    const uint64_t encoded = jpeg.GetSize();
    // One byte per raw pixel over the encoded bytes: 1920 x 1920 pixels in 368640 bytes give 10.
    // An empty stream gives 0 instead of a division by zero.
    const double ratio = encoded ? static_cast<double>(uint64_t(width) * uint64_t(height)) / static_cast<double>(encoded) : 0.0;
    SetText(set, 0x00282110, u"01");
    set.GetElement(0x00282112)->SetValue(LVariant(ratio));
    SetText(set, 0x00282114, u"ISO_10918_1");
    // The set gets a pointer to the caller's stream, which therefore has to outlive the save
    // below.
    set.GetElement(0x7FE00010)->SetFragments(LVector<LStream*>{&jpeg});
    set.SaveToFile(AnsiString(path));
    return true;
  } catch (const std::exception& e) {
    Log(2, tag, u"Failed to write " + path + u": " + WideString(e.what()));
  } catch (...) {
    Log(2, tag, u"Failed to write " + path);
  }
  return false;
}
