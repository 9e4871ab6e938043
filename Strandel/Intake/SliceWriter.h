// Single-slice DICOM files cut from a multi-frame volume. The device monitor's writer, the upload
// thread's writer and the frame writer share one plan; what differs between them (whose study and series the slice joins, the manufacturer, the window,
// where the file goes) is data handed in here.
#pragma once

#include <cstdint>

#include "SysUtils/Point3F.h"
#include "SysUtils/PointF.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Variant.h"
#include "SysUtils/Vector.h"

namespace dicom {
class DataSetHandle;
}

namespace slice_writer {

// What a writer of native slices does its own way.
struct NativePlan {
  const char16_t* logTag;        // tag of the writer's save records
  bool ownStudyAndSeries;        // study = the source series, series = SliceUid(source series, 1)
  const char16_t* manufacturer;  // a fixed Manufacturer, or null to copy the source's
  bool writesWindow;             // window values are written when the width is not 0
};

// Where a slice is drawn and how its values scale.
struct SliceGeometry {
  LPoint3F position;
  LPointF spacing;
  LVector<LVariant> orientation;
  float thickness = 0;
  float intercept = 0;
  float slope = 0;
  int32_t windowWidth = 0;
  int32_t windowCenter = 0;
};

// The output folders: the first must be named; the second, when not empty, gets a second copy.
struct OutputFolders {
  WideString first;
  WideString second;
};

// The UID of slice number of a series: series + "." + number, derived from both when that is no
// valid UID of at most 64 characters (derived_uid::ChildUid), so no two slices of two series meet.
WideString SliceUid(const WideString& series, int32_t number);
// The instance UID of slice instance of the source's series.
WideString InstanceUid(dicom::DataSetHandle& source, int32_t instance);

// One native slice compressed losslessly (process 14) into a new CT Image file. The path of the
// last copy written, or empty (with one level-2 record and no file) when the slice does not
// compress, a name is refused or a save fails.
WideString WriteNativeSlice(const NativePlan& plan, dicom::DataSetHandle& source, int32_t instance,
                            const SliceGeometry& geometry, const uint8_t* pixels, uint32_t length,
                            const OutputFolders& folders);

// One frame of a multi-frame object, keeping the source's identity: an encapsulated frame is
// stored as it is under the source's syntax, a native one is compressed losslessly. Results as
// WriteNativeSlice; a source syntax the data-set layer does not know raises its error.
WideString WriteFrame(dicom::DataSetHandle& source, int32_t instance, const LPoint3F& position, const uint8_t* frame,
                      uint32_t length, const OutputFolders& folders);

}  // namespace slice_writer
