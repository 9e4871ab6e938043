// The device monitor's slice writer: slices keep the source's study and series, carry the Kavo
// manufacturer label and go to the shared folder the upload list listens to.
#include "Strandel/MonitorDev.h"
#include "Intake/SliceWriter.h"

WideString LMonitorDev::ConvertImageToDicom(dicom::DataSetHandle& source, int32_t instanceNumber, const LPoint3F& position,
                                            const LPointF& pixelSpacing, const LVector<LVariant>& orientation,
                                            float sliceThickness, float rescaleIntercept, float rescaleSlope,
                                            const uint8_t* pixels, uint32_t pixelLength) {
  static constexpr slice_writer::NativePlan kPlan{u"LMonitorDev::ConvertImageToDicom", false, u"Instrumentarium Dental",
                                                  false};
  slice_writer::SliceGeometry geometry{position, pixelSpacing, orientation, sliceThickness, rescaleIntercept, rescaleSlope};
  return slice_writer::WriteNativeSlice(kPlan, source, instanceNumber, geometry, pixels, pixelLength,
                                        {Settings().sharedFolder, WideString()});
}
