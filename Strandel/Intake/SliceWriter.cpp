/*
 * Builds a single-frame DICOM file from one frame of a multi-frame source and saves it under one
 * or two folders. WriteNativeSlice compresses native pixels and takes geometry and scaling from
 * its caller; WriteFrame takes most of its description from the source and stores an encapsulated
 * frame as it is. Both derive the instance UID from the source's series UID and the frame number,
 * fill a fresh data set, attach the pixels as one fragment and end in SaveCopies. The fragment's
 * stream must live until the save is done. An empty path tells the caller that no slice was
 * written.
 */
#include "Intake/SliceWriter.h"

#include <exception>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <system_error>

#include "DicomJpg/DicomJpegCodec.h"
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/DerivedUid.h"
#include "DicomSet/Tags.h"
#include "DicomSet/TransferSyntax.h"
#include "DicomSet/ValueRecord.h"
#include "SysUtils/FileNamePart.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/QuoteStream.h"

namespace slice_writer {
namespace {

constexpr const char16_t* kCtImageClass = u"1.2.840.10008.5.1.4.1.1.2";
constexpr const char16_t* kLosslessProcess14 = u"1.2.840.10008.1.2.4.57";
constexpr const char16_t* kCharacterSet = u"GB18030";

using namespace dicom::tag;
using dicom::kPixelDataTag;

// Groups of elements both writers copy, each in the order the file lists them.
constexpr std::initializer_list<uint32_t> kMetaIdentity = {0x00020012, 0x00020013};
constexpr std::initializer_list<uint32_t> kPatient = {0x00100010, 0x00101010, 0x00101020, 0x00101030,
                                                      0x00100020, 0x00100030, 0x00100040};
constexpr std::initializer_list<uint32_t> kStudyDetails = {0x00080020, 0x00080030, 0x00200010, 0x00080050, 0x00081030,
                                                           0x00081080, 0x00080090, 0x00081050, 0x00081060};
constexpr std::initializer_list<uint32_t> kSeriesDetails = {0x00200011, 0x00180015, 0x00080021, 0x00080031};
constexpr std::initializer_list<uint32_t> kEquipment = {0x00080080, 0x00080064, 0x00081010, 0x00080022, 0x00080032};
constexpr std::initializer_list<uint32_t> kImagePixel = {0x00280004, 0x00280100, 0x00280101, 0x00280102,
                                                         0x00280011, 0x00280010, 0x00280002, 0x00280103};

// The source element's first value (the cursor is put back on it: an earlier reader may have
// moved it), or an empty value when the source lacks the element. A text read back whole with
// its value delimiters is cut at the first one, and its padding is dropped.
LVariant FirstValue(dicom::DataSetHandle& source, uint32_t tag) {
  LDicomElement* element = source.FindElement(tag);
  element->First();
  LVariant value = element->GetValue();
  // Only texts need cutting; numbers and empty values pass through unchanged. A text such as
  // "1.5\0.8 " becomes "1.5".
  if (value.variant.vt != VT_BSTR) return value;
  WideString text = value.ToWideString();
  const size_t delimiter = text.find(u'\\');
  if (delimiter == WideString::npos && (text.empty() || text.back() != u' ')) return value;
  if (delimiter != WideString::npos) text.resize(delimiter);
  return LVariant(text.TrimRight());
}

// The copied element exists in the slice even when the source lacks it, then without a value.
void Copy(dicom::DataSetHandle& source, dicom::DataSetHandle& slice, uint32_t tag) {
  // Source and slice must be two different data sets. A lookup re-points a data set's one element
  // proxy, so with a single set, reading the source value would move the element about to be
  // written. Only the first value is carried over; elements with several values are written with
  // SetValues instead.
  slice.GetElement(tag)->SetValue(FirstValue(source, tag));
}
void Copy(dicom::DataSetHandle& source, dicom::DataSetHandle& slice, std::initializer_list<uint32_t> tags) {
  for (const uint32_t tag : tags) Copy(source, slice, tag);
}

void Set(dicom::DataSetHandle& slice, uint32_t tag, const LVariant& value) { slice.GetElement(tag)->SetValue(value); }

// Values that are missing, empty or not numbers read as 0.
float SingleOf(const LVariant& value) {
  if (value.IsEmpty()) return 0;
  try {
    return value.ToFloat();
  } catch (...) {
    return 0;
  }
}
uint32_t UnsignedOf(const LVariant& value) {
  if (value.IsEmpty()) return 0;
  try {
    return value.ToUInt();
  } catch (...) {
    return 0;
  }
}

void SetImageTypeAndPatient(dicom::DataSetHandle& source, dicom::DataSetHandle& slice) {
  slice.GetElement(0x00080008)->SetValues({LVariant(u"ORIGINAL"), LVariant(u"PRIMARY"), LVariant(u"AXIAL")});
  Copy(source, slice, kPatient);
}
// The slice location is the plain z of the position, whatever the orientation of the slice.
void SetPosition(dicom::DataSetHandle& slice, const LPoint3F& position) {
  slice.GetElement(0x00200032)->SetValues({LVariant(position.x), LVariant(position.y), LVariant(position.z)});
  Set(slice, 0x00201041, LVariant(position.z));
}
// The frame count is set to 1 because the slice holds one frame of the source, whose own count
// would no longer fit. The series builders number instances from 0, by frame index.
void SetInstanceAndFrames(dicom::DataSetHandle& slice, int32_t instance) {
  Set(slice, 0x00200013, LVariant(instance));
  Set(slice, 0x00280008, LVariant(int32_t{1}));
}

// Lossless JPEG (process 14, first-order prediction) of one native frame, with the source's image
// description. The fragment owns the encoded bytes; false when the encoder refuses.
bool CompressFrame(dicom::DataSetHandle& source, const uint8_t* pixels, uint32_t length, std::unique_ptr<LQuoteStream>& fragment) {
  const int32_t rows = static_cast<int32_t>(UnsignedOf(FirstValue(source, 0x00280010)));
  const int32_t columns = static_cast<int32_t>(UnsignedOf(FirstValue(source, 0x00280011)));
  const int32_t bits = static_cast<int32_t>(UnsignedOf(FirstValue(source, 0x00280100)));
  const int32_t samples = static_cast<int32_t>(UnsignedOf(FirstValue(source, 0x00280002)));
  DicomFragmentList frames;
  // An encoder that reports success but yields no fragment also counts as a failure, since the
  // first fragment is taken below. Whatever it did produce is released before returning.
  if (!DicomJpegEncode(frames, pixels, length, rows, columns, bits, samples, 1, 0, 100) || frames.empty()) {
    ReleaseFragments(frames);
    return false;
  }
  fragment = std::make_unique<LQuoteStream>(frames[0].first, frames[0].second, true);
  // The stream now owns these bytes. Clearing the list's pointer keeps ReleaseFragments from
  // freeing them a second time.
  frames[0].first = nullptr;
  ReleaseFragments(frames);
  return true;
}

// The file of uid in folder; empty (with a record) when the name or the folder is refused.
WideString SlicePath(const WideString& folder, const WideString& uid, const char16_t* logTag) {
  WideString path;
  if (!JoinFileNamePart(folder, uid, u".dcm", path)) Log(2, logTag, u"Refused file name: " + uid);
  return path;
}

// Saves the slice under the first folder and, when named, the second. The path of the last copy,
// or empty with one record: then no copy of this slice is left behind.
WideString SaveCopies(dicom::DataSetHandle& slice, const WideString& uid, const OutputFolders& folders, const char16_t* logTag) {
  const WideString first = IncludeTrailingBackslash(folders.first);
  if (first.empty()) {
    Log(2, logTag, u"No output folder.");
    return {};
  }
  const WideString second = IncludeTrailingBackslash(folders.second);
  // Both paths are settled before anything is written, so a refused second name cannot leave a
  // first copy on disk.
  const WideString firstPath = SlicePath(first, uid, logTag);
  if (firstPath.empty()) return {};
  const WideString secondPath = second.empty() ? WideString() : SlicePath(second, uid, logTag);
  if (!second.empty() && secondPath.empty()) return {};

  // Tracks the copy being written, so the handler can name it in the record and tell whether the
  // first copy is already complete.
  WideString saving = firstPath;
  try {
    slice.SaveToFile(AnsiString(firstPath));
    if (secondPath.empty()) return firstPath;
    saving = secondPath;
    slice.SaveToFile(AnsiString(secondPath));
    return secondPath;
  } catch (const std::exception& e) {
    Log(2, logTag, u"Save failure: " + saving + u": " + WideString(e.what()));
  }
  // A failed second save takes the finished first copy with it, so the folders do not end up
  // disagreeing about this slice. The error_code form keeps a failed removal from throwing.
  if (saving == secondPath) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(firstPath.ToUtf8().c_str()), ignored);
  }
  return {};
}

}  // namespace

WideString SliceUid(const WideString& series, int32_t number) {
  return WideString(AnsiString(derived_uid::ChildUid(AnsiString(series), AnsiString(number))));
}

// The result serves as the instance UID in the file meta and in the data set, and as the file
// name. It depends on the series UID and the number, so frames of one source need different
// numbers.
WideString InstanceUid(dicom::DataSetHandle& source, int32_t instance) {
  return SliceUid(WideString(FirstValue(source, kSeriesInstanceUID).ToAnsiString()), instance);
}

WideString WriteNativeSlice(const NativePlan& plan, dicom::DataSetHandle& source, int32_t instance,
                            const SliceGeometry& geometry, const uint8_t* pixels, uint32_t length,
                            const OutputFolders& folders) {
  const WideString uid = InstanceUid(source, instance);
  std::unique_ptr<LQuoteStream> fragment;  // outlives the slice that refers to it
  dicom::DataSetHandle slice;
  Set(slice, 0x00080005, LVariant(kCharacterSet));
  // The class and the instance UID are each written twice, in the file meta group and in the data
  // set; the two places must agree.
  Set(slice, 0x00020002, LVariant(kCtImageClass));
  Set(slice, 0x00080016, LVariant(kCtImageClass));
  Set(slice, 0x00020003, LVariant(uid));
  Set(slice, 0x00080018, LVariant(uid));
  Set(slice, dicom::kTransferSyntaxTag, LVariant(kLosslessProcess14));
  Copy(source, slice, kMetaIdentity);
  SetImageTypeAndPatient(source, slice);

  const WideString sourceSeries = FirstValue(source, kSeriesInstanceUID).ToWideString();
  // With its own study and series, the slice takes the source's series UID as its study UID, and
  // its series UID is derived from that same UID with the number 1. Otherwise both are copied.
  if (plan.ownStudyAndSeries)
    Set(slice, 0x0020000D, LVariant(sourceSeries));
  else
    Copy(source, slice, 0x0020000D);
  Copy(source, slice, kStudyDetails);
  Set(slice, 0x00080060, LVariant(u"CT"));
  if (plan.ownStudyAndSeries)
    Set(slice, kSeriesInstanceUID, LVariant(SliceUid(sourceSeries, 1)));
  else
    Copy(source, slice, kSeriesInstanceUID);
  Copy(source, slice, kSeriesDetails);
  if (plan.manufacturer)
    Set(slice, 0x00080070, LVariant(plan.manufacturer));
  else
    Copy(source, slice, 0x00080070);
  Copy(source, slice, kEquipment);

  // A width of 0 is what a missing window reads as, so both window elements are left out rather
  // than written as zeros.
  if (plan.writesWindow && geometry.windowWidth != 0) {
    Set(slice, 0x00281051, LVariant(geometry.windowWidth));
    Set(slice, 0x00281050, LVariant(geometry.windowCenter));
  }
  slice.GetElement(kPixelSpacing)->SetValues({LVariant(geometry.spacing.x), LVariant(geometry.spacing.y)});
  SetPosition(slice, geometry.position);
  Set(slice, 0x00180050, LVariant(geometry.thickness));
  Set(slice, kRescaleIntercept, LVariant(geometry.intercept));
  Set(slice, kRescaleSlope, LVariant(geometry.slope));
  slice.GetElement(kOrientation)->SetValues(geometry.orientation);
  SetInstanceAndFrames(slice, instance);
  // CompressFrame reads its rows, columns, bits and samples from these same source elements, so
  // the copied description fits the encoded frame.
  Copy(source, slice, kImagePixel);

  if (!CompressFrame(source, pixels, length, fragment)) {
    Log(2, u"ConvertImageToDicom", u"Compression failure.");
    return {};
  }
  slice.GetElement(kPixelDataTag)->SetFragments(LVector<LStream*>{fragment.get()});
  return SaveCopies(slice, uid, folders, plan.logTag);
}

WideString WriteFrame(dicom::DataSetHandle& source, int32_t instance, const LPoint3F& position, const uint8_t* frame,
                      uint32_t length, const OutputFolders& folders) {
  constexpr const char16_t* kTag = u"LUploadThread::CreateDicom";
  const WideString uid = InstanceUid(source, instance);
  std::unique_ptr<LQuoteStream> fragment;  // outlives the slice that refers to it
  dicom::DataSetHandle slice;
  Set(slice, 0x00080005, LVariant(kCharacterSet));
  Copy(source, slice, 0x00020002);
  Set(slice, 0x00020003, LVariant(uid));
  // Holds for an encapsulated frame, which is stored in the source's encoding; a native frame
  // replaces it further down.
  Copy(source, slice, dicom::kTransferSyntaxTag);
  Copy(source, slice, kMetaIdentity);
  Copy(source, slice, 0x00080016);
  Set(slice, 0x00080018, LVariant(uid));
  SetImageTypeAndPatient(source, slice);
  Copy(source, slice, 0x0020000D);
  Copy(source, slice, kStudyDetails);
  Copy(source, slice, 0x00080060);
  Copy(source, slice, kSeriesInstanceUID);
  Copy(source, slice, kSeriesDetails);
  Copy(source, slice, 0x00080070);
  Copy(source, slice, kEquipment);

  Copy(source, slice, kRescaleIntercept);
  Copy(source, slice, kRescaleSlope);
  // A zero or missing slope resets the intercept too: an intercept of -1024 without a slope is
  // written as slope 1 and intercept 0. ReadRescale, used for native slices, keeps the intercept
  // in that case.
  if (SingleOf(FirstValue(source, kRescaleSlope)) == 0) {
    Set(slice, kRescaleSlope, LVariant(int32_t{1}));
    Set(slice, kRescaleIntercept, LVariant(int32_t{0}));
  }
  Copy(source, slice, {0x00281050u, 0x00281051u});

  // A single spacing value v stands for v\v: the cursor stays on the last value.
  for (const uint32_t tag : {kPixelSpacing, kImagerPixelSpacing}) {
    // The first element that has a value wins, and the imager spacing is written as pixel spacing
    // when it has to stand in. If both are empty, the slice gets no spacing element.
    LDicomElement* spacing = source.FindElement(tag);
    if (spacing->IsEmpty()) continue;
    spacing->First();
    const float x = SingleOf(spacing->GetValue());
    spacing->Next();
    const float y = SingleOf(spacing->GetValue());
    slice.GetElement(kPixelSpacing)->SetValues({LVariant(x), LVariant(y)});
    break;
  }
  SetPosition(slice, position);
  Copy(source, slice, 0x00180050);

  // Copy would keep just the first value, so the orientation is gathered value by value.
  LVector<LVariant> orientation;
  LDicomElement* sourceOrientation = source.FindElement(kOrientation);
  sourceOrientation->First();
  for (int32_t i = 0, n = sourceOrientation->GetValueCount(); i < n; ++i, sourceOrientation->Next())
    orientation.push_back(sourceOrientation->GetValue());
  slice.GetElement(kOrientation)->SetValues(orientation);
  SetInstanceAndFrames(slice, instance);
  Copy(source, slice, kImagePixel);

  // An encapsulated frame is wrapped without ownership (the false argument), so its bytes stay
  // with the source, which must remain unchanged until SaveCopies returns. The const_cast is there
  // because the stream takes a non-const pointer.
  if (source.GetTransferSyntax()->IsEncapsulated()) {
    // Stored as it lies in the source: no decoding, no copy.
    fragment = std::make_unique<LQuoteStream>(const_cast<uint8_t*>(frame), length, false);
  } else {
    // The pixels are about to be compressed, so the native transfer syntax copied earlier would
    // misdescribe them.
    Set(slice, dicom::kTransferSyntaxTag, LVariant(kLosslessProcess14));
    if (!CompressFrame(source, frame, length, fragment)) {
      Log(2, kTag, u"DicomJpegDecode Compression failure.");
      return {};
    }
  }
  slice.GetElement(kPixelDataTag)->SetFragments(LVector<LStream*>{fragment.get()});
  return SaveCopies(slice, uid, folders, kTag);
}

}  // namespace slice_writer
