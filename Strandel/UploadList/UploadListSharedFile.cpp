// One file of the shared folder on the road of a received object: read whole, analysed, stored
// under the received object's name in the dicom folder and announced to the list's window (3510).
#include <string>

#include "DicomSet/DataSetHandle.h"
#include "Strandel/Commands.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/ParseFault.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/DicomText.h"
#include "Strandel/SharedFolderListener.h"
#include "Strandel/UploadList.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"

namespace {

constexpr uint32_t kStreamGrowth = 8192;
constexpr int32_t kSharedFolderMode = 2;
constexpr int32_t kDeviceImportMode = 4;
constexpr char16_t kSecondaryCaptureClass[] = u"1.2.840.10008.5.1.4.1.1.7";
constexpr char16_t kPointNixMaker[] = u"POINTNIX";
// How long a cut-off object waits for a whole copy: the device's pause between its two writes and
// the device import's settle time, with room to spare.
constexpr int64_t kCutOffWaitMs = 5 * 60 * 1000;

// The whole file, or false when it cannot be opened or read to its end.
bool ReadWholeFile(const WideString& path, LMemoryStream& stream) {
  LFileStream file;
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone)) return false;
  const uint64_t size = file.GetSize();
  stream.LoadFromStream(file);
  return stream.GetSize() == size;
}

// Secondary captures of this maker are refused, but they tell that their study is complete. A file
// that does not parse is none.
bool IsPointNixCapture(LMemoryStream& stream) {
  stream.SetPosition(0);
  try {
    dicom::DataSetHandle set(&stream);
    return DicomText(set, 0x00080070).UpperCase() == kPointNixMaker && DicomText(set, 0x00080016) == kSecondaryCaptureClass;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

LSharedFolderListener::CutOff LSharedFolderListener::CutOffWait(const WideString& path, const FileStamp& stamp) {
  const auto found = cutOffFiles.find(path);
  if (found == cutOffFiles.end()) return CutOff::kNotCutOff;
  if (!(found->second.stamp == stamp)) {
    cutOffFiles.erase(found);  // written anew: read afresh
    return CutOff::kNotCutOff;
  }
  if (list_.ListenerNow() - found->second.seen < std::chrono::milliseconds(ScaledMs(kCutOffWaitMs))) return CutOff::kWaiting;
  cutOffFiles.erase(found);
  return CutOff::kGivenUp;
}

// The listener deletes the files it handled: one the analysis did not take is first kept in the
// error folder, as a refused received object is (the analysis keeps what it refuses itself), and
// shown as a refused row of its study. A volume the analysis took as slices (written into the
// shared folder) gives no reason and is not kept, nor is what the analysis excludes by design.
LSharedFolderListener::SharedFileResult LSharedFolderListener::KeepRefusedFile(const WideString& path, const char16_t* scan,
                                                                               LMemoryStream& analysed, LJSON& info) {
  if (LUploadThread::IsRefused(info)) {
    list_.RefuseObject(analysed, info, path);
    return SharedFileResult::kRefused;
  }
  const WideString why = LUploadThread::LeftOutReason(info);
  if (why.empty()) return SharedFileResult::kRefused;
  if (list_.PassOverExcluded(info, scan, path)) return SharedFileResult::kRefused;
  // The analysis may have rewritten the object it read: the kept copy is the file as dropped.
  LMemoryStream original(kStreamGrowth);
  if (!ReadWholeFile(path, original)) return SharedFileResult::kUnreadable;
  // Not kept: the source stays where it is, and is not read again.
  if (list_.KeepLeftOut(original, info, scan, path).empty()) return SharedFileResult::kNotStored;
  return SharedFileResult::kRefused;
}

LSharedFolderListener::SharedFileResult LSharedFolderListener::ProcessSharedFile(const WideString& path, bool thirdMode) {
  const char16_t* scan = thirdMode ? u"LUploadList::OnTimerThird" : u"LUploadList::OnTimerNor";
  // Not refused (no error copy, no red row) while the rest may still come.
  const FileStamp stamp = list_.StampOf(path);
  const CutOff cutOff = CutOffWait(path, stamp);
  if (cutOff == CutOff::kWaiting) return SharedFileResult::kUnreadable;
  LMemoryStream stream(kStreamGrowth);
  if (!ReadWholeFile(path, stream)) return SharedFileResult::kUnreadable;
  if (cutOff == CutOff::kNotCutOff && EndsBeforeItsDataSet(stream)) {
    cutOffFiles[path] = SettlingFile{list_.ListenerNow(), stamp};
    return SharedFileResult::kUnreadable;
  }
  // What the parser's record of the fault does not say: which file, and what it is.
  if (cutOff == CutOff::kGivenUp)
    Log(2, scan, u"A DICOM object that ends before its data set, unchanged for minutes, is refused: " + path);

  LReceivedObject request;
  request.tempdir = SharedFolder();
  request.transferdir = list_.ForwardingFolder();
  LJSON info;
  request.ToJSON(info, LReceivedObject::kRequest);
  if (!list_.AnalyseObject(stream, info, nullptr)) {
    if (thirdMode || ExtractFileExt(path) != u"dcm" || !IsPointNixCapture(stream)) return KeepRefusedFile(path, scan, stream, info);
    LJSON done;
    done["command"].SetInt(cmd::kStudyDone);
    done["StudyUID"].SetString(LReceivedObject::FromJSON(info).StudyUID);
    list_.PostToWindow(done);
    return SharedFileResult::kPostponed;
  }

  stream.SetPosition(0);
  LReceivedObject object = LReceivedObject::FromJSON(info);
  if (object.SopUID.empty() || object.SeriesUID.empty() || object.StudyUID.empty()) {
    Log(1, scan, u"UID == NULL:" + path);
    return SharedFileResult::kRefused;
  }
  WideString target;
  try {
    target = list_.StoreAnalysedObject(stream, object, u"LUploadList::OnTimerThird", thirdMode);
  } catch (const std::exception& e) {
    Log(2, scan, WideString(e.what()) + u" " + path);
  }
  if (target.empty()) return SharedFileResult::kNotStored;
  object.file = target;
  if (!thirdMode) object.UploadMode = list_.DeviceImportActive() ? kDeviceImportMode : kSharedFolderMode;
  object.ToJSON(info, LReceivedObject::kAnnouncement);
  // The list clears a refused row of an earlier copy of the file by it (the reload's replay too).
  info["sourceFile"].SetString(path);
  // The source goes once the deletion delay has passed (third mode passes it by), while the list
  // may hold the object longer (its study's job is still the queue's, or the reload runs): until
  // the job's record names the object, its journal line does, as for a received object, so that
  // the reload after a kill takes it back.
  WideString journal;
  if (!JournalReceivedObject(info, object.StudyUID, &journal, list_.RecordFolderOf(object)))
    return SharedFileResult::kNotStored;
  storedCopies_.Add(ToOsPath(path), target, true);
  storedCopies_.Add(ToOsPath(path), journal, false);
  list_.PostToWindow(info);
  return SharedFileResult::kStored;
}
