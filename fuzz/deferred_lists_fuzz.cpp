// A finished job's "<uid>_data.ini" on arbitrary bytes, read as the list's reload reads it: its row
// at once, its lists (files, sizes, marks, UIDs, errors, attachments) only when something needs
// them, which a look at its marks in passing allows. Its state file says it finished. What must
// hold: the row and the lists read when needed are those a whole read of the record gives (every
// object marked uploaded, as the reload marks a finished job's); a job whose lists waited has
// every object it lists marked uploaded in its record; and no count or index in the record makes
// either read allocate more than the record's size calls for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "LargestAllocation.h"
#include "QueueSandbox.h"
#include "QuietLogSink.h"
#include "Strandel/UpQueueData.h"

namespace {

constexpr char16_t kUid[] = u"1.2.826.0.1.3680043.2.1125.9";
// The largest allocation a read may make of a record: buffers of their own, and so much per byte.
constexpr size_t kBaseBytes = size_t{1} << 20;
constexpr size_t kBytesPerInputByte = 128;

bool SameRow(const LUpQueueData& a, const LUpQueueData& b) {
  return a.StudyInstanceUID == b.StudyInstanceUID && a.state.load() == b.state.load() && a.Finish == b.Finish &&
         a.PatientName == b.PatientName && a.PatientID == b.PatientID && a.Modality == b.Modality &&
         a.StudyDatetime == b.StudyDatetime && a.AccessionNumber == b.AccessionNumber && a.UploadMode == b.UploadMode &&
         a.AutoDeleteFile == b.AutoDeleteFile && a.FileSize == b.FileSize && a.DataSize == b.DataSize &&
         a.OSSParam.Bucket == b.OSSParam.Bucket;
}

bool SameLists(const LUpQueueData& a, const LUpQueueData& b) {
  if (a.SopUIDs.size() != b.SopUIDs.size()) return false;
  for (const auto& [uid, arrival] : a.SopUIDs)
    if (!b.SopUIDs.count(uid)) return false;
  return a.Files == b.Files && a.FileSizes == b.FileSizes && a.FilesUpState == b.FilesUpState &&
         a.FilesStored == b.FilesStored && a.FilesRegistered == b.FilesRegistered && a.Errors == b.Errors &&
         a.AttachFiles == b.AttachFiles;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  static bool installed = (SetLogSink(&sink), true);
  (void)installed;
  static const QueueSandbox box("deferred_lists_fuzz");
  box.Reset();
  {
    LUpQueueData finished;
    finished.StudyInstanceUID = kUid;
    finished.state = LUpQueueData::kFinished;
    finished.Finish = true;
    if (!finished.SaveState()) std::abort();
  }
  const std::string uid = AnsiString(WideString(kUid));
  std::ofstream(box.queue / (uid + "_data.ini"), std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                         static_cast<std::streamsize>(size));
  LUpQueueData lazy, whole;
  bool waited = false;
  {
    const LargestAllocation watch;
    lazy.LoadDataFromIni(kUid, LUpQueueData::Lists::kWhenNeeded);
    waited = lazy.ListsDeferred();
    lazy.LoadLists();
    whole.LoadDataFromIni(kUid, LUpQueueData::Lists::kRead);
    // A line of the file is a few dozen bytes of what is made of it, doubled as a list grows.
    if (watch.Largest() > kBytesPerInputByte * size + kBaseBytes) std::abort();
  }
  if (!SameRow(lazy, whole)) std::abort();
  if (waited) {
    for (const uint8_t mark : whole.FilesUpState)
      if (mark != 1) std::abort();
  }
  if (!SameLists(lazy, whole)) std::abort();
  return 0;
}
