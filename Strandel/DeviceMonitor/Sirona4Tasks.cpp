// The device monitor's Sirona 4 tasks: the vendor software writes DICOM files, a CBCT volume as one
// multi-frame X-Ray 3D object, which is split into CT slices in the shared folder; every other
// object is copied there as it is.
#include "DicomSet/DataSetHandle.h"
#include "SharedCopy.h"
#include "DicomSet/UIDs.h"
#include "Strandel/MonitorDev.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"

namespace {

constexpr uint32_t kSopClassUid = 0x00080016;

bool IsDicomFileName(const WideString& fileName) { return ExtractFileExt(fileName).LowerCase() == u"dcm"; }

bool IsXRay3DVolume(dicom::DataSetHandle& set) {
  LDicomElement* sopClass = set.FindElement(kSopClassUid);
  return sopClass && sopClass->GetValue().ToAnsiString().TrimRight() == dicom::uid::XRay3DCraniofacialImageStorage;
}

struct Outcome {
  bool done = false;
  bool split = false;  // the file was a volume handed to the slice builder
};

// Splits the volume or copies the object. The file is opened and copied by its real path; the
// lower-cased path names it in the log and the history record only.
Outcome SplitOrCopy(const WideString& source, const WideString& sharedFolder, const WideString& fileName,
                    const char16_t* tag) {
  try {
    dicom::DataSetHandle set(source);
    if (IsXRay3DVolume(set)) {
      LReceivedObject folders;
      folders.tempdir = sharedFolder;
      LJSON request;
      folders.ToJSON(request, LReceivedObject::kRequest);
      return {GetUploadThread().CreateXRay3DDicom(set, request), true};
    }
  } catch (...) {
    // Not readable as a data set: not a volume, so it is copied like any other file.
  }
  int32_t error = 0;
  // IMG1.dcm of two patients' folders: the second copy keeps the first.
  if (CopyIntoShared(source, sharedFolder + fileName, error)) return {true, false};
  Log(2, tag, GetLastErrorTextW(error) + u":" + source.LowerCase());
  return {};
}

}  // namespace

LConversion LMonitorDev::TestSirona4DCM(WideString folder, WideString fileName) {
  if (!IsDicomFileName(fileName)) return LConversion::NotMine;
  const WideString source = IncludeTrailingBackslash(folder) + fileName;
  const WideString path = source.LowerCase();
  const Outcome outcome = SplitOrCopy(source, Settings().sharedFolder, fileName, u"TestSirona4DCM");
  if (outcome.done && outcome.split)
    Log(0, u"TestSirona4DCM", u"处理成功" + WideString(realTimeCount.load()) + u" :" + path + u"...");
  if (!outcome.done) Log(2, u"TestSirona4DCM", u"文件处理失败：" + path);
  return outcome.done ? LConversion::Converted : LConversion::Failed;
}

bool LMonitorDev::Sirona4DCM(WideString folder, WideString fileName) {
  if (!IsDicomFileName(fileName)) return false;
  const WideString source = IncludeTrailingBackslash(folder) + fileName;
  const WideString path = source.LowerCase();
  if (HistoryRecord().IsImported(path)) {
    Log(0, u"", u"已处理" + WideString(historyCount.load()) + u" :" + path);
    return true;
  }
  if (!SplitOrCopy(source, Settings().sharedFolder, fileName, u"Sirona4DCM").done) {
    ++historyFailures;
    Log(2, u"Sirona4DCM", u"文件处理失败：" + path);
    return false;
  }
  HistoryRecord().RecordImported(path, historyCount);
  Log(0, u"Sirona4DCM", u"处理成功" + WideString(historyCount.load()) + u" :" + path + u"...");
  WaitForUploads();
  return true;
}
