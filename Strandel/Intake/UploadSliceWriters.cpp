// The upload thread's slice writers: slices join a study and series of their own and go to the
// folders the analysis record names.
#include "Strandel/ReceivedObject.h"
#include "Strandel/UploadThread.h"
#include "Intake/SliceWriter.h"

namespace {

// Reads the analysis record anew on each call and keeps only its two folders, so nothing is
// remembered between slices and each one goes where its own request says.
slice_writer::OutputFolders RequestFolders(LJSON& request) {
  const LReceivedObject folders = LReceivedObject::FromJSON(request);
  // Filled by position: the temporary folder comes first, then the transfer folder.
  return {folders.tempdir, folders.transferdir};
}

}  // namespace

WideString LUploadThread::ConvertImageToDicom(dicom::DataSetHandle& source, int32_t instanceNumber, const LPoint3F& position,
                                              const LPointF& pixelSpacing, const LVector<LVariant>& orientation,
                                              float sliceThickness, float rescaleIntercept, float rescaleSlope,
                                              int32_t windowWidth, int32_t windowCenter, const uint8_t* pixels,
                                              uint32_t pixelLength, LJSON& request) {
  // Holds nothing of a single call, so one constant serves every slice.
  static constexpr slice_writer::NativePlan kPlan{u"LUploadThread::ConvertImageToDicom", true, nullptr, true};
  // Also matched by position. Thickness, intercept and slope are all floats, and window width and
  // center are both int32_t, so swapping two of them would still compile and mislabel the values.
  slice_writer::SliceGeometry geometry{position,        pixelSpacing, orientation, sliceThickness, rescaleIntercept,
                                       rescaleSlope,    windowWidth,  windowCenter};
  return slice_writer::WriteNativeSlice(kPlan, source, instanceNumber, geometry, pixels, pixelLength, RequestFolders(request));
}

// Unlike ConvertImageToDicom, this hands on no spacing, orientation, rescale or window values: the
// writer gets only the source, instance number, position, frame bytes and folders.
WideString LUploadThread::CreateDicom(dicom::DataSetHandle& source, int32_t instanceNumber, const LPoint3F& position,
                                      const uint8_t* frame, uint32_t frameLength, LJSON& request) {
  return slice_writer::WriteFrame(source, instanceNumber, position, frame, frameLength, RequestFolders(request));
}
