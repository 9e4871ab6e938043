// A failed job made ready to be uploaded again.
#include <sys/stat.h>

#include "Strandel/UpQueueData.h"
#include "Strandel/QueueFolder.h"
#include "SysUtils/Paths.h"

namespace {

bool FileHasData(const WideString& path) {
  struct stat st {};
  return ::stat(ToOsPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

// A set-aside object (damaged or missing) is no reason to try again: a job whose every object was
// set aside has nothing to store, and trying it again would end it "finished" with nothing stored.
bool LUpQueueData::FilesPresent() const {
  LoadLists();
  size_t usable = 0;
  for (size_t i = 0; i < Files.size(); ++i)
    if (i >= FilesStored.size() || FilesStored[i] != kSetAside) ++usable;
  return usable > 0 && MissingFile().empty();
}

WideString LUpQueueData::MissingFile() const {
  LoadLists();
  for (size_t i = 0; i < Files.size(); ++i) {
    if ((i < FilesStored.size() && FilesStored[i]) || (i < FilesUpState.size() && FilesUpState[i])) continue;
    if (!FileHasData(Files[i])) return Files[i];
  }
  return WideString();
}

bool LUpQueueData::AllObjectsStored() const {
  // Deferred, they were read back marked so: a look needs no read.
  if (ListsDeferred()) return true;
  for (size_t i = 0; i < Files.size(); ++i)
    if (!(i < FilesStored.size() && FilesStored[i]) && !(i < FilesUpState.size() && FilesUpState[i])) return false;
  return true;
}

void LUpQueueData::ReopenForRetry() {
  {
    std::lock_guard<std::mutex> guard(fieldsLock);
    Finish = false;
    RetryCount = 0;
    ErrorInfo.clear();
    state = kWaiting;
    // A try with the refused keys (after the long pause) starts from no refusal: a later outage
    // then has its ordinary pause.
    refused_ = false;
  }
  ReportNotTaken = false;
  SaveState();
}

void LUpQueueData::NoteRefusedAccount() {
  std::lock_guard<std::mutex> guard(fieldsLock);
  refusedAccount_ = OSSParam;
  refused_ = true;
}

bool LUpQueueData::RefusedUntilAccountChanges() {
  std::lock_guard<std::mutex> guard(fieldsLock);
  if (!refused_) return false;
  // Asked on the view's thread: an account not known yet (its request still under way) is no change.
  const std::shared_ptr<const LOSSParam> now = GetKnownQueueAccount();
  if (!now) return true;
  if (now->AccessKey == refusedAccount_.AccessKey && now->AccessSecret == refusedAccount_.AccessSecret &&
      now->Public == refusedAccount_.Domain && now->BucketDCM == refusedAccount_.Bucket && now->OSSType == refusedAccount_.ObjType)
    return true;
  refused_ = false;
  // The job's copy still holds the refused keys: emptied, it is filled from the account anew.
  OSSParam.AccessKey.clear();
  OSSParam.AccessSecret.clear();
  return false;
}
