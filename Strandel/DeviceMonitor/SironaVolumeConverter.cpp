// Sirona cone-beam CT volumes: a parameter file ("LibParams") beside the raw ".dat" slices, the
// exam file and "DataContainer.xml" one folder up, to one lossless JPEG CT file per slice in the
// shared folder. Only one slice is held in memory at a time.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <vector>

#include "DicomJpg/DicomJpegCodec.h"
#include "DicomSet/DataSetHandle.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/FileNamePart.h"
#include "SysUtils/FileSearch.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/Point3F.h"
#include "SysUtils/PointF.h"
#include "SysUtils/QuoteStream.h"
#include "SysUtils/StringList.h"
#include "SysUtils/Variant.h"
#include "SysUtils/XmlDocument.h"
#include "VendorUid.h"
#include "VendorXml.h"

namespace {

using namespace vendor_xml;

constexpr const char16_t* kSironaVolumeConverterTag = u"LMonitorDev::SironaCT2Dcm";
constexpr const char16_t* kCtImageClass = u"1.2.840.10008.5.1.4.1.1.2";
constexpr const char16_t* kLosslessJpeg = u"1.2.840.10008.1.2.4.57";

// The volume as the parameter file describes it.
struct VolumeParams {
  // One of the inputs of the study UID, together with the patient ID.
  WideString timeStamp;
  int32_t width = 0, height = 0, count = 0;
  // Voxel size: vx and vy become the pixel spacing, vz both the slice thickness and the step in z
  // from one slice to the next.
  float vx = 0, vy = 0, vz = 0;
  // cx and cy are the same in every slice's position; cz is the z of slice 0 only.
  float cx = 0, cy = 0, cz = 0;
  double slope = 1, intercept = 0;
  int32_t bitsStored = 0, bitsAllocated = 0;
};

// Text that is missing or not a number reads as 0, which SironaCT2Dcm then refuses for the sizes
// and bit depths.
int32_t Whole(const AnsiString& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }
double Decimal(const AnsiString& text) { return std::strtod(text.c_str(), nullptr); }
float Single(const AnsiString& text) { return static_cast<float>(Decimal(text)); }

// Reads without judging: apart from the slope, zero and out-of-range values are passed on as they
// are, and SironaCT2Dcm must check them before any slice is built.
VolumeParams ReadParams(const LXmlElement* lib) {
  VolumeParams p;
  p.timeStamp = WideString(ChildText(lib, "TimeStamp"));
  p.width = Whole(ChildText(lib, "VolSizeX"));
  p.height = Whole(ChildText(lib, "VolSizeY"));
  p.count = Whole(ChildText(lib, "VolSizeZ"));
  p.vx = Single(ChildText(lib, "VoxelSizeX"));
  p.vy = Single(ChildText(lib, "VoxelSizeY"));
  p.vz = Single(ChildText(lib, "VoxelSizeZ"));
  p.cx = Single(ChildText(lib, "CenterX"));
  p.cy = Single(ChildText(lib, "CenterY"));
  p.cz = Single(ChildText(lib, "CenterZ"));
  // Kept as the decimals they are: a slope of 0.5 cut to 0 would blank every image. A missing or
  // zero slope means no scaling.
  p.slope = Decimal(ChildText(lib, "RescaleSlope"));
  if (p.slope == 0) p.slope = 1;
  p.intercept = Decimal(ChildText(lib, "RescaleIntercept"));
  p.bitsStored = Whole(ChildText(lib, "BitsStored"));
  p.bitsAllocated = Whole(ChildText(lib, "BitsAllocated"));
  return p;
}

// Logs and answers Failed in one step, so a check can return it directly. Failed, unlike NotMine,
// makes the walk count the file as one that did not convert.
LConversion Refuse(const WideString& text) {
  Log(2, kSironaVolumeConverterTag, text);
  return LConversion::Failed;
}

// The patient, exam and creation values every slice carries.
struct ExamValues {
  WideString patientId, patientName, physician, birthDate;
  LDateTime created;
};

void SetText(dicom::DataSetHandle& set, uint32_t tag, const WideString& value) { set.GetElement(tag)->SetValue(LVariant(value)); }
void SetNumber(dicom::DataSetHandle& set, uint32_t tag, uint16_t value) { set.GetElement(tag)->SetValue(LVariant(value)); }

// Fills in everything but the pixel data. Only sopUid, index and z differ between the slices of a
// volume. The caller must have checked p already: the sizes are cut to 16 bits here and bitsStored
// is decremented.
void SetSliceElements(dicom::DataSetHandle& set, const VolumeParams& p, const ExamValues& exam, const WideString& studyUid,
                      const WideString& seriesUid, const WideString& sopUid, int32_t index, float z) {
  // The class and instance UIDs of the file header must equal those set at 00080016 and 00080018
  // below.
  SetText(set, 0x00020002, kCtImageClass);
  SetText(set, 0x00020003, sopUid);
  // Must name the format DicomJpegEncode produces, or readers would decode the pixel data wrongly.
  SetText(set, 0x00020010, kLosslessJpeg);
  SetText(set, 0x00020012, u"1.2.276.0.7230010.3.0.3.5.3");
  SetText(set, 0x00020013, u"OFFIS_DCMTK_363");
  SetText(set, 0x00080005, u"GB18030");
  set.GetElement(0x00080008)->SetValues({LVariant(u"ORIGINAL"), LVariant(u"PRIMARY"), LVariant(u"AXIAL")});
  SetText(set, 0x00080016, kCtImageClass);
  SetText(set, 0x00080018, sopUid);
  // The one creation time fills the study, series and acquisition dates and the three matching
  // times.
  for (const uint32_t tag : {0x00080020u, 0x00080021u, 0x00080022u, 0x00080030u, 0x00080031u, 0x00080032u})
    set.GetElement(tag)->SetValue(LVariant(exam.created));
  SetText(set, 0x00080060, u"CT");
  SetText(set, 0x00080070, u"Sirona");
  SetText(set, 0x00080090, exam.physician);
  SetText(set, 0x00081010, u"SIRONA");
  SetText(set, 0x00100010, exam.patientName);
  SetText(set, 0x00100020, exam.patientId);
  SetText(set, 0x00100030, exam.birthDate);
  set.GetElement(0x00180050)->SetValue(LVariant(p.vz));
  SetText(set, 0x0020000D, studyUid);
  SetText(set, 0x0020000E, seriesUid);
  set.GetElement(0x00200013)->SetValue(LVariant(index));
  set.GetElement(0x00200032)->SetValues({LVariant(p.cx), LVariant(p.cy), LVariant(z)});
  // Rows run along x and columns along y, so the slices are stacked along z, which is why only z
  // changes in the position.
  set.GetElement(0x00200037)->SetValues({LVariant(int32_t{1}), LVariant(int32_t{0}), LVariant(int32_t{0}), LVariant(int32_t{0}),
                                         LVariant(int32_t{1}), LVariant(int32_t{0})});
  set.GetElement(0x00201041)->SetValue(LVariant(z));
  SetNumber(set, 0x00280002, 1);
  SetText(set, 0x00280004, u"MONOCHROME2");
  set.GetElement(0x00280008)->SetValue(LVariant(int32_t{1}));
  SetNumber(set, 0x00280010, static_cast<uint16_t>(p.height));
  SetNumber(set, 0x00280011, static_cast<uint16_t>(p.width));
  set.GetElement(0x00280030)->SetValues({LVariant(p.vx), LVariant(p.vy)});
  SetNumber(set, 0x00280100, static_cast<uint16_t>(p.bitsAllocated));
  SetNumber(set, 0x00280101, static_cast<uint16_t>(p.bitsStored));
  // The high bit counts from 0: 12 stored bits give 11.
  SetNumber(set, 0x00280102, static_cast<uint16_t>(p.bitsStored - 1));
  SetNumber(set, 0x00280103, 0);
  set.GetElement(0x00281050)->SetValue(LVariant(int32_t{1024}));
  // The window spans every stored value: 12 bits give 4096. From 31 bits on, the width no longer
  // fits an int32_t and is kept as a double.
  const double windowWidth = std::ldexp(1.0, p.bitsStored);
  set.GetElement(0x00281051)->SetValue(windowWidth < 2147483648.0 ? LVariant(static_cast<int32_t>(windowWidth)) : LVariant(windowWidth));
  set.GetElement(0x00281052)->SetValue(LVariant(p.intercept));
  set.GetElement(0x00281053)->SetValue(LVariant(p.slope));
}

}  // namespace

// Checks the parameters, exam file, container and slice count before the first slice is written,
// then encodes and saves slice by slice. NotMine is answered only for a file without LibParams;
// every later problem is Failed. A failure in the loop ends the conversion and leaves the slices
// saved before it in the shared folder.
LConversion LMonitorDev::SironaCT2Dcm(WideString folder, WideString fileName, bool reversed) {
  const WideString folderPath = IncludeTrailingBackslash(folder);
  LXmlDocument paramsXml;
  const LXmlElement* lib = nullptr;
  if (LoadXmlFile(paramsXml, folderPath + fileName)) lib = Child(Root(paramsXml), "LibParams");
  // Image exports and other XML files come through here as well; RunVendorConverter hands the same
  // file to SironaTif2Dcm next.
  if (!lib) return LConversion::NotMine;
  const VolumeParams p = ReadParams(lib);
  // Rows and Columns hold at most 65535.
  if (p.width <= 0 || p.height <= 0 || p.count <= 0 || p.width > 65535 || p.height > 65535)
    return Refuse(u"error Width <= 0 || Height <= 0 || Count <= 0");
  LPointF spacing;
  spacing.x = p.vx;
  spacing.y = p.vy;
  // vz is also the step between slices, so a thickness near 0 would put them all at the same z.
  if (spacing.IsZero() || std::fabs(p.vz) < 1e-6) return Refuse(u"error PixelSpacing == 0 || SliceThickness == 0");
  LPoint3F centre;
  centre.x = p.cx;
  centre.y = p.cy;
  centre.z = p.cz;
  // Missing coordinates read as 0, so a centre of all zeros counts as not given.
  if (centre.IsZero()) return Refuse(u"error ImageCenter == 0");
  // With 0 stored bits the high bit would wrap to 65535.
  if (p.bitsAllocated == 0 || p.bitsStored == 0) return Refuse(u"error BitsAllocated == 0 || BitsStored == 0");

  LStringList pieces;
  // For "12_CT_3.xml" the first piece, "12", names the exam file "12.xml", and the third, "3",
  // goes into the series UID. With any other number of pieces the suffix stays empty.
  fileName.Split(pieces, u'_');
  const WideString parent = IncludeTrailingBackslash(ExtractFileDir(folderPath));
  const WideString examPath = parent + (pieces.Count() > 0 ? pieces[0] : WideString()) + u".xml";
  if (!FileExists(examPath)) return LConversion::Failed;  // the walk logs the failure
  const WideString seriesSuffix = pieces.Count() == 3 ? pieces[2].Replace(u".xml", u"") : WideString();

  ExamValues exam;
  LXmlDocument examXml;
  const LXmlElement* patient = nullptr;
  if (LoadXmlFile(examXml, examPath)) patient = Child(Child(Root(examXml), "EXAM"), "PATIENT");
  exam.patientId = WideString(AnsiString(Attribute(patient, "externalid")));
  exam.patientName = Utf8(Attribute(patient, "lastname")) + u" " + Utf8(Attribute(patient, "firstname"));
  exam.physician = Utf8(Attribute(patient, "treat"));
  exam.birthDate = WideString(AnsiString(Attribute(patient, "dateofbirth")));

  LXmlDocument containerXml;
  const LXmlElement* container = nullptr;
  if (LoadXmlFile(containerXml, parent + u"DataContainer.xml")) container = Root(containerXml);
  // Type is only asked for as a sign of a usable container; its value is not used.
  if (ChildText(container, "Type").empty()) return Refuse(u"error type == NULL");
  exam.created = SironaCreationTime(ChildText(container, "DateCreated"));

  LStringList found;
  FindFiles(found, false, folderPath, u"*.dat", 0);
  // The count must match exactly, as the loop pairs slice i with the i-th file and its z.
  if (found.Count() != static_cast<uint32_t>(p.count)) return Refuse(u"error files.Count() != Count");
  std::vector<WideString> slices;
  for (uint32_t i = 0; i < found.Count(); ++i) slices.push_back(found[i]);
  // The sorted names decide which file gets which z, so they must sort in scan order: "10.dat"
  // comes before "2.dat", but after "02.dat".
  std::sort(slices.begin(), slices.end());  // by UTF-16 code units
  // Only the files change places; index, z and UIDs still run the same way, so the last file
  // becomes slice 0.
  if (reversed) std::reverse(slices.begin(), slices.end());

  // The UIDs build on each other: study from time stamp and patient ID, series from study and name
  // suffix, slice from series and index.
  const WideString studyUid = VendorUid({"1.3.6.1.4.1.25790.1.2.247", p.timeStamp.ToUtf8(), exam.patientId.ToUtf8()});
  const WideString seriesUid = VendorUid({AnsiString(studyUid), seriesSuffix.ToUtf8()});
  // Two bytes a pixel: 512 x 512 gives 524288. Computed in 64 bits, since 65535 x 65535 x 2
  // exceeds 32 bits.
  const uint64_t frameSize = uint64_t(p.width) * uint64_t(p.height) * 2;
  const WideString shared = Settings().sharedFolder;
  float z = p.cz;
  // z falls by vz per slice: with cz 80 and vz 0.5 the slices lie at 80, 79.5, 79 and so on.
  for (int32_t i = 0; i < p.count; ++i, z -= p.vz) {
    const WideString sopUid = VendorUid({AnsiString(seriesUid), AnsiString(i)});
    WideString path;
    if (!JoinFileNamePart(shared, studyUid + sopUid, u".dcm", path)) return Refuse(u"Refused file name.");
    try {
      dicom::DataSetHandle set;
      SetSliceElements(set, p, exam, studyUid, seriesUid, sopUid, i, z);
      LMemoryStream slice(8192);
      slice.LoadFromFile(slices[static_cast<size_t>(i)]);
      // A longer file is accepted and only its first frameSize bytes are encoded. The upper limit
      // is there because the encoder is given the length as 32 bits.
      if (slice.GetSize() < frameSize || frameSize > 0xFFFFFFFFu) return Refuse(u"error files.Size() < framesize");
      DicomFragmentList frames;
      if (!DicomJpegEncode(frames, slice.Memory(), static_cast<uint32_t>(frameSize), p.height, p.width, p.bitsStored, 1, 1, 0,
                           100) ||
          frames.empty()) {
        ReleaseFragments(frames);
        return Refuse(u"Compression failure.");
      }
      // The fragment quotes the encoded bytes and frees them with itself.
      LQuoteStream fragment(frames[0].first, frames[0].second, true);
      // The stream now owns these bytes; without clearing the pointer, ReleaseFragments would free
      // them a second time.
      frames[0].first = nullptr;
      ReleaseFragments(frames);
      set.GetElement(0x7FE00010)->SetFragments(LVector<LStream*>{&fragment});
      // Saved while fragment, the owner of the encoded bytes, is still in scope.
      set.SaveToFile(AnsiString(path));
    } catch (const std::exception& e) {
      // Adds the slice number to the log. An exception of another type goes up to
      // ConvertVendorFile, which also answers Failed.
      return Refuse(u"Slice " + WideString(i) + u" not written: " + WideString(e.what()));
    }
  }
  return LConversion::Converted;
}
