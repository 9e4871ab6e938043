// The upload thread's series builders: a multi-frame object received or imported becomes one
// slice file per frame, listed in the analysis record for the upload road. Frames are handed to
// the writers in place; only one slice file is built at a time.
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/Tags.h"
#include "DicomSet/ValueRecord.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/Log.h"
#include "Intake/SeriesBuildersPlan.h"

using namespace series_plan;

namespace {

using namespace dicom::tag;
using dicom::kPixelDataTag;

// Slice k of an Enhanced volume is frame k at the k-th per-frame position. A compressed volume is
// decoded first: its slices are written as those of a native one (losslessly compressed CT Images
// with their own geometry), so the frames keep their samples exactly.
bool SplitVolume(LUploadThread& thread, dicom::DataSetHandle& set, LJSON& request, const char16_t* tag,
                 const VolumeRules& rules) {
  if (!set.Decompress()) {
    Log(2, tag, u"volume frames not decoded.");
    return false;
  }
  Volume volume;
  if (!ReadVolume(set, tag, rules, volume)) return false;
  SeriesList list(request);
  for (size_t k = 0; k < volume.frames.size(); ++k)
    list.Add(thread.WriteNativeSlice(set, static_cast<int32_t>(k), volume.positions[k], volume.spacing, volume.orientation,
                                     volume.thickness, volume.rescale.intercept, volume.rescale.slope, volume.windowWidth,
                                     volume.windowCenter, volume.frames[k].bytes, volume.frames[k].length, request));
  list.Finish(tag);
  return true;
}

}  // namespace

bool LUploadThread::CreateVolDicom(dicom::DataSetHandle& dataSet, LJSON& request) {
  return SplitVolume(*this, dataSet, request, u"LUploadThread::CreateVolDicom", VolumeRules{});
}

bool LUploadThread::CreateXRay3DDicom(dicom::DataSetHandle& dataSet, LJSON& request) {
  VolumeRules rules;
  rules.fixedRescale = true;
  rules.orientationDeep = true;
  return SplitVolume(*this, dataSet, request, u"LUploadThread::CreateXRay3DDicom", rules);
}

bool LUploadThread::CreateSlicerDicom(dicom::DataSetHandle& dataSet, LJSON& request) {
  constexpr const char16_t* kTag = u"LUploadThread::CreateSlicerDicom";
  const int32_t frames = TopInt(dataSet, kNumberOfFrames);
  // Native Pixel Data counts as one fragment.
  const int32_t fragments = dataSet.FindElement(kPixelDataTag)->GetValueCount();
  if (frames < kMinimumFrames) {
    Log(2, kTag, kTooFewFrames);
    return false;
  }
  if (frames != fragments) {
    if (fragments == 1) return CreatePixelDicom(dataSet, request);
    Log(2, kTag, kFrameCountMismatch);
    return false;
  }
  const FrameSpans spans = Fragments(dataSet);
  const float thickness = TopFloat(dataSet, kSliceThickness);
  LPoint3F position = PointOf(dataSet.FindElement(kPosition));
  SeriesList list(request);
  for (size_t k = 0; k < spans.size(); ++k) {
    list.Add(WriteFrameSlice(dataSet, static_cast<int32_t>(k), position, spans[k].bytes, spans[k].length, request));
    position.z -= thickness;
  }
  list.Finish(kTag);
  return true;
}

bool LUploadThread::CreatePixelDicom(dicom::DataSetHandle& dataSet, LJSON& request) {
  constexpr const char16_t* kTag = u"LUploadThread::CreatePixelDicom";
  FrameSpans frames;
  if (!NativeFrames(dataSet, kTag, FrameCountRule::kExact, frames)) return false;
  const LPointF spacing = PixelSpacing(dataSet);
  const Rescale rescale = ReadRescale(dataSet);
  const float thickness = TopFloat(dataSet, kSliceThickness);
  const int32_t windowCenter = DeepInt(dataSet, kWindowCenter);
  const int32_t windowWidth = DeepInt(dataSet, kWindowWidth);
  LPoint3F position = PointOf(dataSet.FindElement(kPosition));
  const LVector<LVariant> orientation = AllValues(dataSet.FindElement(kOrientation));
  SeriesList list(request);
  for (size_t k = 0; k < frames.size(); ++k) {
    list.Add(WriteNativeSlice(dataSet, static_cast<int32_t>(k), position, spacing, orientation, thickness, rescale.intercept,
                              rescale.slope, windowWidth, windowCenter, frames[k].bytes, frames[k].length, request));
    position.z -= thickness;
  }
  list.Finish(kTag);
  return true;
}

WideString LUploadThread::WriteNativeSlice(dicom::DataSetHandle& source, int32_t instanceNumber, const LPoint3F& position,
                                           const LPointF& pixelSpacing, const LVector<LVariant>& orientation,
                                           float sliceThickness, float rescaleIntercept, float rescaleSlope,
                                           int32_t windowWidth, int32_t windowCenter, const uint8_t* pixels,
                                           uint32_t pixelLength, LJSON& request) {
  return ConvertImageToDicom(source, instanceNumber, position, pixelSpacing, orientation, sliceThickness, rescaleIntercept,
                             rescaleSlope, windowWidth, windowCenter, pixels, pixelLength, request);
}

WideString LUploadThread::WriteFrameSlice(dicom::DataSetHandle& source, int32_t instanceNumber, const LPoint3F& position,
                                          const uint8_t* frame, uint32_t frameLength, LJSON& request) {
  return CreateDicom(source, instanceNumber, position, frame, frameLength, request);
}
