// The plan the series builders share: how a multi-frame object is cut into frames (spans into
// its Pixel Data, never copies), where its slices lie, how they scale, and how the written slice
// files are listed in the caller's record. The builders differ only in which of these steps they
// take and which slice writer they call.
//
// Every element lookup of a data set re-points its one element proxy, so each reader here takes
// what it needs from an element before it looks up the next one.
#pragma once

#include <cstdint>

#include "SysUtils/JSON.h"
#include "SysUtils/Point3F.h"
#include "SysUtils/PointF.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Variant.h"
#include "SysUtils/Vector.h"

class LDicomElement;
namespace dicom {
class DataSetHandle;
}

namespace series_plan {

inline constexpr const char16_t* kTooFewFrames = u"files number less than 100.";
inline constexpr const char16_t* kFrameCountMismatch = u"files number not equal size.";
// Volumes below this many frames are not cut into slices.
inline constexpr int32_t kMinimumFrames = 100;

// One frame in place inside the source's Pixel Data.
struct FrameSpan {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
};
using FrameSpans = LVector<FrameSpan>;

// How the frame count read from NumberOfFrames must match the native Pixel Data.
enum class FrameCountRule {
  kVolume,  // at least kMinimumFrames, and as many whole frames as the bytes hold (padding after them is fine)
  kExact,   // no threshold; the bytes are exactly the frames
};

// Native Pixel Data cut into frames of (BitsAllocated / 8) x SamplesPerPixel x Rows x Columns
// bytes. False with one level-2 record under tag when the object is refused: too few frames
// (kVolume), a frame size of 0, or a frame count that the bytes present do not match.
bool NativeFrames(dicom::DataSetHandle& set, const char16_t* tag, FrameCountRule rule, FrameSpans& spans);

// The fragments of encapsulated Pixel Data, one span per fragment, in order.
FrameSpans Fragments(dicom::DataSetHandle& set);

// Values read at the top level or deep (the first occurrence at the top, else inside any item);
// a missing, empty or non-numeric element reads as 0. Whole numbers drop the fraction.
int32_t TopInt(dicom::DataSetHandle& set, uint32_t tag);
float TopFloat(dicom::DataSetHandle& set, uint32_t tag);
int32_t DeepInt(dicom::DataSetHandle& set, uint32_t tag);
float DeepFloat(dicom::DataSetHandle& set, uint32_t tag);
WideString TopText(dicom::DataSetHandle& set, uint32_t tag);
// Every value of the element, as read; empty for a missing element.
LVector<LVariant> AllValues(LDicomElement* element);
// The first three values of the element (the last value stands in for missing ones).
LPoint3F PointOf(LDicomElement* element);

// PixelSpacing (deep), else the top-level ImagerPixelSpacing, else (0, 0).
LPointF PixelSpacing(dicom::DataSetHandle& set);

// Rescale of the slices: intercept and slope as read (deep). A slope of 0, which is also what a
// missing slope reads as, would flatten every slice: it becomes 1.
struct Rescale {
  float intercept = 0;
  float slope = 1;
};
Rescale ReadRescale(dicom::DataSetHandle& set);
// A volume's X-ray values are Hounsfield units offset by 1024, whatever the object says.
inline constexpr Rescale kFixedHounsfieldRescale{-1024.0f, 1.0f};

// What the volume builders read besides the frames.
struct VolumeRules {
  bool fixedRescale = false;     // kFixedHounsfieldRescale; the rescale elements are not read
  bool orientationDeep = false;  // the first orientation anywhere, not that of the first per-frame item
  bool readsWindow = true;
};

// A volume ready to be written slice by slice: slice k is frame k at position k.
struct Volume {
  FrameSpans frames;
  LVector<LPoint3F> positions;
  LPointF spacing;
  LVector<LVariant> orientation;
  float thickness = 0;
  Rescale rescale;
  int32_t windowWidth = 0;
  int32_t windowCenter = 0;
};

// An Enhanced volume: native frames (kVolume rule) with one position per frame from the items of
// PerFrameFunctionalGroupsSequence. False when refused: a frame-count record under tag, or none
// when the items do not give exactly one position per frame.
bool ReadVolume(dicom::DataSetHandle& set, const char16_t* tag, const VolumeRules& rules, Volume& volume);

// The record's "SeriesFiles" (created null before the first slice; members file0, file1, ... for
// the slices written, without gaps) and "SeriesCount".
class SeriesList {
 public:
  explicit SeriesList(LJSON& request);
  // Lists a written slice; an empty path (the slice was not written) is skipped.
  void Add(const WideString& path);
  // Sets "SeriesCount" and logs the count at level 0 under tag.
  void Finish(const char16_t* tag);

 private:
  LJSON& request_;
  LJSON& files_;
  int32_t count_ = 0;
};

// The level-0 record that ends a split: "success count:" and the count.
void LogSuccessCount(const char16_t* tag, int32_t count);

}  // namespace series_plan
