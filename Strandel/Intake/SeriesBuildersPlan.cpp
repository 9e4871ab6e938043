/*
 * Cuts a multi-frame object's Pixel Data into per-frame spans, reads the geometry and scaling that
 * go with them, and lists the slices written. ReadVolume ties the readers together: NativeFrames
 * checks the frame count against the bytes, then a Volume is filled whose frames and positions are
 * matched by index. The spans point into the source's Pixel Data, so they hold only while the data
 * set keeps it. Values are read through a cursor that readers rewind and step. A SeriesList is
 * built first, given the path of each slice, then finished once.
 */
#include "Intake/SeriesBuildersPlan.h"

#include <algorithm>
#include <string>

#include "DicomSet/DataSetHandle.h"
#include "DicomSet/Tags.h"
#include "DicomSet/ValueRecord.h"
#include "SysUtils/Log.h"

namespace series_plan {
namespace {

using namespace dicom::tag;
using dicom::kPixelDataTag;
constexpr uint32_t kRowsTag = 0x00280010;
constexpr uint32_t kColumnsTag = 0x00280011;
constexpr uint32_t kSamplesPerPixelTag = 0x00280002;
constexpr uint32_t kBitsAllocatedTag = 0x00280100;
constexpr uint32_t kPerFrameGroupsTag = 0x52009230;
constexpr uint32_t kSharedGroupsTag = 0x52009229;

float NumberOf(const LVariant& value) {
  if (value.IsEmpty()) return 0;
  try {
    return value.ToFloat();
  } catch (...) {
    return 0;
  }
}

int32_t WholeOf(const LVariant& value) {
  if (value.IsEmpty()) return 0;
  try {
    return value.ToInt();
  } catch (...) {
    return 0;
  }
}

// Rewinds first, since an earlier reader may have left the cursor on a later value. The cursor
// then rests on the first value, so a caller can step on with Next(), as PointOf and PixelSpacing
// do.
LVariant FirstValueOf(LDicomElement* element) {
  element->First();
  return element->GetValue();
}

// A count or size from the object; a negative one counts as nothing.
uint64_t SizeOf(dicom::DataSetHandle& set, uint32_t tag) {
  return static_cast<uint64_t>(std::max<int32_t>(0, TopInt(set, tag)));
}

}  // namespace

int32_t TopInt(dicom::DataSetHandle& set, uint32_t tag) { return WholeOf(FirstValueOf(set.FindElement(tag))); }
float TopFloat(dicom::DataSetHandle& set, uint32_t tag) { return NumberOf(FirstValueOf(set.FindElement(tag))); }
int32_t DeepInt(dicom::DataSetHandle& set, uint32_t tag) { return WholeOf(FirstValueOf(set.FindElementDeep(tag))); }
float DeepFloat(dicom::DataSetHandle& set, uint32_t tag) { return NumberOf(FirstValueOf(set.FindElementDeep(tag))); }
WideString TopText(dicom::DataSetHandle& set, uint32_t tag) { return FirstValueOf(set.FindElement(tag)).ToWideString(); }

LVector<LVariant> AllValues(LDicomElement* element) {
  LVector<LVariant> values;
  element->First();
  for (int32_t i = 0, n = element->GetValueCount(); i < n; ++i, element->Next()) values.push_back(element->GetValue());
  return values;
}

LPoint3F PointOf(LDicomElement* element) {
  LPoint3F point;
  point.x = NumberOf(FirstValueOf(element));
  element->Next();
  point.y = NumberOf(element->GetValue());
  element->Next();
  point.z = NumberOf(element->GetValue());
  return point;
}

bool NativeFrames(dicom::DataSetHandle& set, const char16_t* tag, FrameCountRule rule, FrameSpans& spans) {
  const int32_t frames = TopInt(set, kNumberOfFrames);
  LDicomElement* pixelData = set.FindElement(kPixelDataTag);
  pixelData->First();
  const uint8_t* bytes = pixelData->GetData();
  const uint64_t length = bytes ? pixelData->GetDataLength() : 0;
  // Sizes in 64 bits: no product of the object's numbers wraps around.
  const uint64_t frameSize = SizeOf(set, kBitsAllocatedTag) / 8 * SizeOf(set, kSamplesPerPixelTag) *
                            SizeOf(set, kRowsTag) * SizeOf(set, kColumnsTag);

  // Tested before the size match, so a small object is logged as having too few frames even when
  // its bytes do not match either.
  if (rule == FrameCountRule::kVolume && frames < kMinimumFrames) {
    Log(2, tag, kTooFewFrames);
    return false;
  }
  // A frame size of 0 leaves the frame count undefined.
  bool matches = frameSize != 0 && frames >= 0 && length / frameSize == static_cast<uint64_t>(frames);
  // Frames of 16 bits, one sample and 512 x 512 pixels take 524,288 bytes, so 100 of them take
  // 52,428,800. One padding byte more still divides to 100, which kVolume accepts; the remainder
  // of 1 makes kExact refuse. Testing matches first also keeps a frame size of 0 away from the
  // division.
  if (rule == FrameCountRule::kExact) matches = matches && length % frameSize == 0;
  if (!matches) {
    Log(2, tag, kFrameCountMismatch);
    return false;
  }
  // The caller's spans are replaced only once the object is accepted; a refusal leaves them as
  // they were.
  spans.clear();
  spans.reserve(static_cast<size_t>(frames));
  for (uint64_t k = 0; k < static_cast<uint64_t>(frames); ++k)
    spans.push_back({bytes + k * frameSize, static_cast<uint32_t>(frameSize)});
  return true;
}

FrameSpans Fragments(dicom::DataSetHandle& set) {
  FrameSpans spans;
  LDicomElement* pixelData = set.FindElement(kPixelDataTag);
  pixelData->First();
  for (int32_t i = 0, n = pixelData->GetValueCount(); i < n; ++i, pixelData->Next())
    spans.push_back({pixelData->GetData(), pixelData->GetDataLength()});
  return spans;
}

LPointF PixelSpacing(dicom::DataSetHandle& set) {
  LDicomElement* spacing = set.FindElementDeep(kPixelSpacing);
  if (spacing->IsEmpty()) spacing = set.FindElement(kImagerPixelSpacing);
  LPointF result;
  if (spacing->IsEmpty()) return result;
  result.x = NumberOf(FirstValueOf(spacing));
  // With a single value the cursor stays on it, so y equals x: 0.5 alone gives (0.5, 0.5).
  spacing->Next();
  result.y = NumberOf(spacing->GetValue());
  return result;
}

Rescale ReadRescale(dicom::DataSetHandle& set) {
  Rescale rescale;
  rescale.intercept = DeepFloat(set, kRescaleIntercept);
  rescale.slope = DeepFloat(set, kRescaleSlope);
  if (rescale.slope == 0) rescale.slope = 1;
  return rescale;
}

bool ReadVolume(dicom::DataSetHandle& set, const char16_t* tag, const VolumeRules& rules, Volume& volume) {
  if (!NativeFrames(set, tag, FrameCountRule::kVolume, volume.frames)) return false;
  volume.spacing = PixelSpacing(set);
  volume.thickness = DeepFloat(set, kSliceThickness);
  volume.rescale = rules.fixedRescale ? kFixedHounsfieldRescale : ReadRescale(set);
  if (rules.readsWindow) {
    volume.windowCenter = DeepInt(set, kWindowCenter);
    volume.windowWidth = DeepInt(set, kWindowWidth);
  }
  if (rules.orientationDeep) volume.orientation = AllValues(set.FindElementDeep(kOrientation));

  // Each item's child lookups re-point the item's own proxy, never the sequence's.
  LDicomElement* items = set.FindElement(kPerFrameGroupsTag);
  // An item without a position adds nothing, so the positions after it move up one place; the
  // count at the end then falls short and the volume is refused.
  for (int32_t i = 0, n = items->GetChildCount(); i < n; ++i) {
    LDicomElement* item = items->GetChildAt(i);
    LDicomElement* position = item->FindChildDeep(kPosition);
    if (!position->IsEmpty()) volume.positions.push_back(PointOf(position));
    if (i == 0 && !rules.orientationDeep) volume.orientation = AllValues(item->FindChildDeep(kOrientation));
  }
  // Enhanced objects usually keep the orientation, the same for every frame, in the shared groups.
  LDicomElement* shared = set.FindElement(kSharedGroupsTag);
  if (volume.orientation.empty() && !rules.orientationDeep && shared->GetChildCount() > 0)
    volume.orientation = AllValues(shared->GetChildAt(0)->FindChildDeep(kOrientation));
  // The caller indexes positions by frame number, so the counts must agree: 120 frames with 119
  // positions would pair frames with the wrong places and read past the end.
  return volume.positions.size() == volume.frames.size();
}

SeriesList::SeriesList(LJSON& request) : request_(request), files_(request["SeriesFiles"]) {}

// The number in the member name counts listed files, not frames: if frame 3 is not written, frame
// 4 is listed as file3.
void SeriesList::Add(const WideString& path) {
  if (path.empty()) return;
  files_["file" + std::to_string(count_)].SetString(path);
  ++count_;
}

void SeriesList::Finish(const char16_t* tag) {
  request_["SeriesCount"].SetInt(count_);
  LogSuccessCount(tag, count_);
}

void LogSuccessCount(const char16_t* tag, int32_t count) { Log(0, tag, u"success count:" + WideString(count)); }

}  // namespace series_plan
