// A failed job made ready to be uploaded again.
#include <sys/stat.h>

#include <algorithm>

#include "Strandel/UpQueueData.h"
#include "Strandel/QueueFolder.h"
#include "SysUtils/Paths.h"

namespace {

struct stat FileStat(const WideString& path) {
  struct stat st {};
  if (::stat(ToOsPath(path).c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

// A file of that name is there (a regular file, empty or not: what a damaged one is becomes the
// worker's to tell).
bool FileIsThere(const WideString& path) { return S_ISREG(FileStat(path).st_mode); }

bool FileHasData(const WideString& path) {
  const struct stat st = FileStat(path);
  return S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

WideString MissingFilesText(const std::vector<WideString>& files) {
  WideString text = kMissingFileText;
  const size_t named = std::min(files.size(), kMissingFilesNamed);
  for (size_t i = 0; i < named; ++i) text += (i == 0 ? WideString() : WideString(u"，")) + ExtractFileName(files[i]);
  if (named < files.size()) text += u"，等" + WideString(static_cast<int32_t>(files.size())) + u"个文件";
  return text;
}

bool LUpQueueData::WorthAnotherTry() const {
  LoadLists();
  size_t usable = 0;
  bool lacking = false;
  for (size_t i = 0; i < Files.size(); ++i) {
    const uint8_t stored = i < FilesStored.size() ? FilesStored[i] : 0;
    if (stored == kSetAside) continue;
    ++usable;
    if (stored || (i < FilesUpState.size() && FilesUpState[i])) continue;
    // An object that is there is stored by the try, whatever else is gone or empty (the worker
    // sets an empty one aside on the way).
    if (FileHasData(Files[i])) return true;
    lacking = true;
  }
  return usable > 0 && !lacking;
}

std::vector<WideString> LUpQueueData::MissingFiles() const {
  LoadLists();
  std::vector<WideString> missing;
  for (size_t i = 0; i < Files.size(); ++i) {
    if ((i < FilesStored.size() && FilesStored[i]) || (i < FilesUpState.size() && FilesUpState[i])) continue;
    if (!FileIsThere(Files[i])) missing.push_back(Files[i]);
  }
  return missing;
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
  RetryWaits = true;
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
