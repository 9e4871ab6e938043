// Placeholder until the series builders land: every object is refused.
#include "DicomSet/DataSetHandle.h"
#include "Strandel/UploadThread.h"

bool LUploadThread::CreateVolDicom(dicom::DataSetHandle&, LJSON&) { return false; }
bool LUploadThread::CreateXRay3DDicom(dicom::DataSetHandle&, LJSON&) { return false; }
bool LUploadThread::CreateSlicerDicom(dicom::DataSetHandle&, LJSON&) { return false; }
bool LUploadThread::CreatePixelDicom(dicom::DataSetHandle&, LJSON&) { return false; }
